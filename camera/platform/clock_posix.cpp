#include "camera/platform/clock.h"

namespace camaralumo::platform {

std::tm local_time(std::time_t t) {
    std::tm out{};
    localtime_r(&t, &out);
    return out;
}

}  // namespace camaralumo::platform
