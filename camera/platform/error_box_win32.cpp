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
    // Tests, which nobody watches, take the line instead of a box that waits
    // for a click.
    const bool box_to_stderr =
        GetEnvironmentVariableW(L"CAMARALUMO_ERROR_BOX_TO_STDERR", nullptr, 0) != 0;
    if (!box_to_stderr &&
        MessageBoxW(nullptr, widen(text).c_str(), widen(title).c_str(), kStyle) != 0)
        return;
    // Appended piece by piece: GCC 12 reports a false overlap (-Wrestrict) in
    // the chained operator+ here.
    std::string line = "[ERROR] ";
    line.append(title).append(": ").append(text).append("\n");
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace camaralumo::platform
