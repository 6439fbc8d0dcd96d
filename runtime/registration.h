#pragma once
// The registration mapping: an offset measured in image axes (x right, y down)
// turned onto the machine's axes by the registration settings.
#include <utility>

namespace camaralumo {

class RuntimeConfig;

// Swaps x and y when registration_swap_axes is set, then negates the first
// value when registration_invert_x is set, then the second when
// registration_invert_y is set. Settings absent from `config` take their
// defaults (false, false, true), so by default (x, y) becomes (x, -y).
std::pair<double, double> registration_vector(const RuntimeConfig& config, double x, double y);

}  // namespace camaralumo
