#pragma once
// The Hough settings that the runtime hands to circle detection: built from the
// configuration and, at every cycle of the command loop, from the six override
// variables the machine's macros may set.
#include <array>

#include "camera/core/runtime_config.h"
#include "camera/vision/hough_settings.h"

namespace camaralumo {

// Fixed CNC variables of the overrides; positive values (for the maximum radius
// any non-zero value) replace the configured ones.
inline constexpr int CNC_VAR_DP_X100 = 2030;
inline constexpr int CNC_VAR_MINDIST = 2031;
inline constexpr int CNC_VAR_PARAM1 = 2032;
inline constexpr int CNC_VAR_PARAM2 = 2033;
inline constexpr int CNC_VAR_MINRADIUS = 2034;
inline constexpr int CNC_VAR_MAXRADIUS = 2035;
inline constexpr std::array<int, 6> HOUGH_OVERRIDE_VARS = {CNC_VAR_DP_X100,   CNC_VAR_MINDIST,
                                                           CNC_VAR_PARAM1,    CNC_VAR_PARAM2,
                                                           CNC_VAR_MINRADIUS, CNC_VAR_MAXRADIUS};

// The configured hc_* values.
HoughSettings hough_from_config(const RuntimeConfig& cfg);

// The configured values with the overrides of 2030..2035 (already whole numbers,
// in that order) applied: dp = 2030 / 100 when 2030 is positive; minDist, param1,
// param2 and minRadius when positive; maxRadius when not 0.
HoughSettings hough_with_overrides(const RuntimeConfig& cfg,
                                   const std::array<long long, 6>& overrides);

}  // namespace camaralumo
