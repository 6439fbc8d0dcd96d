#pragma once
// CNC user variables as commands: the real value read, truncated toward zero.
#include <cmath>
#include <limits>
#include <stdexcept>

namespace camaralumo {

// 1.9 gives 1, 0.99 gives 0, -1.5 gives -1. A value that is not a finite number
// cannot be a command: std::domain_error. Values beyond the range of whole
// numbers saturate.
inline long long truncar_valor(double value) {
    if (std::isnan(value)) throw std::domain_error("cannot convert float NaN to integer");
    if (std::isinf(value)) throw std::domain_error("cannot convert float infinity to integer");
    constexpr double kLimit = 9.2e18;  // inside the range of long long
    if (value >= kLimit) return std::numeric_limits<long long>::max();
    if (value <= -kLimit) return std::numeric_limits<long long>::min();
    return static_cast<long long>(std::trunc(value));
}

}  // namespace camaralumo
