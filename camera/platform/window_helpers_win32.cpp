#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "camera/platform/win32_text.h"
#include "camera/platform/window_helpers.h"
#include "camera/platform/window_style_steps.h"

namespace camaralumo::platform {
namespace {

HWND find_window(std::string_view title) {
    return FindWindowW(nullptr, widen(title).c_str());
}

}  // namespace

bool window_exists(std::string_view title) {
    return find_window(title) != nullptr;
}

bool make_window_topmost(std::string_view title) {
    HWND hwnd = find_window(title);
    if (hwnd == nullptr) return false;
    return SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW) !=
           0;
}

bool raise_window(std::string_view title) {
    HWND hwnd = find_window(title);
    if (hwnd == nullptr) return false;
    // HWND_TOPMOST (-1) and HWND_NOTOPMOST (-2), winuser.h; SetWindowPos documents both.
    constexpr UINT flags = SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW;
    return SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, flags) != 0 &&
           SetWindowPos(hwnd, HWND_NOTOPMOST, 0, 0, 0, 0, flags) != 0;
}

bool give_window_keyboard_focus(std::string_view title) {
    HWND hwnd = find_window(title);
    if (hwnd == nullptr) return false;
    BringWindowToTop(hwnd);
    return SetForegroundWindow(hwnd) != 0;
}

bool make_window_fixed_size(std::string_view title) {
    HWND hwnd = find_window(title);
    if (hwnd == nullptr) return false;
    static_assert(kStyleMaximizeBox == WS_MAXIMIZEBOX && kStyleThickFrame == WS_THICKFRAME);
    return apply_fixed_size({
        .read_style = [hwnd]() -> std::optional<std::uint32_t> {
            SetLastError(0);
            const LONG style = GetWindowLongW(hwnd, GWL_STYLE);
            if (style == 0 && GetLastError() != 0) return std::nullopt;
            return static_cast<std::uint32_t>(style);
        },
        .write_style =
            [hwnd](std::uint32_t style) {
                // 0 is also the answer when the old style was 0: the error tells.
                SetLastError(0);
                return SetWindowLongW(hwnd, GWL_STYLE, static_cast<LONG>(style)) != 0 ||
                       GetLastError() == 0;
            },
        .redraw_frame =
            [hwnd] {
                return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0,
                                    SWP_NOSIZE | SWP_NOMOVE | SWP_FRAMECHANGED) != 0;
            },
    });
}

std::optional<ScreenRect> virtual_screen() {
    // Without DPI awareness the metrics would be scaled to 96 dpi.
    SetProcessDPIAware();
    ScreenRect screen{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                      GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)};
    if (screen.width <= 0 || screen.height <= 0)
        screen = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (screen.width <= 0 || screen.height <= 0) return std::nullopt;
    return screen;
}

std::optional<ScreenRect> window_rect(std::string_view title) {
    HWND hwnd = find_window(title);
    RECT r{};
    if (hwnd == nullptr || GetWindowRect(hwnd, &r) == 0) return std::nullopt;
    return ScreenRect{r.left, r.top, r.right - r.left, r.bottom - r.top};
}

bool ask_window_to_close(std::string_view title) {
    HWND hwnd = find_window(title);
    if (hwnd == nullptr) return false;
    return PostMessageW(hwnd, WM_CLOSE, 0, 0) != 0;
}

}  // namespace camaralumo::platform
