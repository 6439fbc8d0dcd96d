#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>

#include "camera/platform/error_box.h"
#include "camera/platform/win32_text.h"

namespace camaralumo::platform {

void show_error_box(const std::string& text, const std::string& title) {
    constexpr UINT kStyle = MB_ICONERROR | MB_SYSTEMMODAL | MB_SETFOREGROUND | MB_TOPMOST;
    static_assert(kStyle == 0x51010);
    if (MessageBoxW(nullptr, widen(text).c_str(), widen(title).c_str(), kStyle) != 0) return;
    const std::string line = "[ERROR] " + title + ": " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace camaralumo::platform
