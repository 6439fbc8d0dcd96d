#pragma once
// Locale-independent number texts shared by the configuration writer of the
// configurator and the capture information maps.
#include <string>

namespace camaralumo {

// The shortest digits that read back as the same real, in plain notation for
// decimal exponents -4..15 (always with a fractional part: "30.0", "0.05") and
// as d.ddde+XX otherwise ("1e-05", "1e+16"); "nan", "inf" and "-inf" for the
// values that are no numbers.
std::string shortest_real_text(double value);

}  // namespace camaralumo
