#pragma once
// The steps that take the sizing border and the maximise box from a window,
// apart from the calls that make them (user32 on Windows), so that the order
// and what happens after a refused step hold whatever the calls answer.
#include <cstdint>
#include <functional>
#include <optional>

namespace camaralumo::platform {

constexpr std::uint32_t kStyleMaximizeBox = 0x10000;  // WS_MAXIMIZEBOX
constexpr std::uint32_t kStyleThickFrame = 0x40000;   // WS_THICKFRAME

struct FixedSizeCalls {
    std::function<std::optional<std::uint32_t>()> read_style;  // nullopt: refused
    std::function<bool(std::uint32_t)> write_style;
    std::function<bool()> redraw_frame;  // place and size stay
};

// Clears both bits and writes the style back, then redraws the frame even when
// the write was refused, so that a frame changed by an earlier call is shown.
// True when every step succeeded.
inline bool apply_fixed_size(const FixedSizeCalls& calls) {
    bool ok = false;
    if (const auto style = calls.read_style())
        ok = calls.write_style(*style & ~(kStyleMaximizeBox | kStyleThickFrame));
    return calls.redraw_frame() && ok;
}

}  // namespace camaralumo::platform
