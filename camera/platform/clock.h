#pragma once
// Wall-clock helpers whose C library calls differ between systems.
#include <ctime>

namespace camaralumo::platform {

// Broken-down local time of `t` in the process's time zone.
std::tm local_time(std::time_t t);

}  // namespace camaralumo::platform
