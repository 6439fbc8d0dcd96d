#include "camera/platform/clock.h"

namespace camaralumo::platform {

std::tm local_time(std::time_t t) {
    std::tm out{};
    localtime_s(&out, &t);
    return out;
}

}  // namespace camaralumo::platform
