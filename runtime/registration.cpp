#include "runtime/registration.h"

#include <string>
#include <utility>

#include "camera/core/runtime_config.h"

namespace camaralumo {
namespace {

bool flag_or(const RuntimeConfig& config, const std::string& key, bool fallback) {
    return config.contains(key) ? config.flag(key) : fallback;
}

}  // namespace

std::pair<double, double> registration_vector(const RuntimeConfig& config, double x, double y) {
    if (flag_or(config, "registration_swap_axes", false)) std::swap(x, y);
    if (flag_or(config, "registration_invert_x", false)) x = -x;
    if (flag_or(config, "registration_invert_y", true)) y = -y;
    return {x, y};
}

}  // namespace camaralumo
