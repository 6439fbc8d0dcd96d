#include <string>

#include "camera/platform/top_level_windows.h"
#include "camera/platform/win32_text.h"

namespace camaralumo::platform {
namespace {

BOOL CALLBACK collect(HWND hwnd, LPARAM param) {
    auto* out = reinterpret_cast<std::vector<TopLevelWindow>*>(param);
    try {
        TopLevelWindow w;
        w.visible = IsWindowVisible(hwnd) != FALSE;
        DWORD pid = 0;
        if (GetWindowThreadProcessId(hwnd, &pid) != 0) w.pid = static_cast<int>(pid);
        const int length = GetWindowTextLengthW(hwnd);
        if (length > 0) {
            std::wstring title(static_cast<size_t>(length) + 1, L'\0');
            const int got = GetWindowTextW(hwnd, title.data(), length + 1);
            title.resize(got > 0 ? static_cast<size_t>(got) : 0);
            w.title = narrow(title);
        }
        out->push_back(std::move(w));
    } catch (...) {
        // One window that cannot be read is skipped; the enumeration goes on.
    }
    return TRUE;
}

}  // namespace

std::vector<TopLevelWindow> list_top_level_windows() {
    std::vector<TopLevelWindow> windows;
    EnumWindows(collect, reinterpret_cast<LPARAM>(&windows));
    return windows;
}

}  // namespace camaralumo::platform
