#include "runtime/hough_overrides.h"

#include <algorithm>
#include <limits>

namespace camaralumo {
namespace {

int as_int(long long v) {
    return static_cast<int>(
        std::clamp<long long>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}  // namespace

HoughSettings hough_from_config(const RuntimeConfig& cfg) {
    HoughSettings p;
    p.dp = cfg.real("hc_dp");
    p.minDist = as_int(cfg.whole("hc_minDist"));
    p.param1 = as_int(cfg.whole("hc_param1"));
    p.param2 = as_int(cfg.whole("hc_param2"));
    p.minRadius = as_int(cfg.whole("hc_minRadius"));
    p.maxRadius = as_int(cfg.whole("hc_maxRadius"));
    return p;
}

HoughSettings hough_with_overrides(const RuntimeConfig& cfg,
                                   const std::array<long long, 6>& overrides) {
    HoughSettings p = hough_from_config(cfg);
    const auto [dp_x100, min_dist, param1, param2, min_radius, max_radius] = overrides;
    if (dp_x100 > 0) p.dp = static_cast<double>(dp_x100) / 100.0;
    if (min_dist > 0) p.minDist = as_int(min_dist);
    if (param1 > 0) p.param1 = as_int(param1);
    if (param2 > 0) p.param2 = as_int(param2);
    if (min_radius > 0) p.minRadius = as_int(min_radius);
    if (max_radius != 0) p.maxRadius = as_int(max_radius);
    return p;
}

}  // namespace camaralumo
