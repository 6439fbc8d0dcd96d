#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "camera/platform/win32_text.h"
#include "camera/platform/window_helpers.h"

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

bool make_window_fixed_size(std::string_view title) {
    HWND hwnd = find_window(title);
    if (hwnd == nullptr) return false;
    const LONG style = GetWindowLongW(hwnd, GWL_STYLE);
    const LONG fixed = style & ~static_cast<LONG>(WS_MAXIMIZEBOX | WS_THICKFRAME);
    SetLastError(0);
    if (SetWindowLongW(hwnd, GWL_STYLE, fixed) == 0 && GetLastError() != 0) return false;
    // Redraw the frame at once; place and size stay.
    return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_FRAMECHANGED) !=
           0;
}

}  // namespace camaralumo::platform
