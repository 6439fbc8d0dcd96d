#include <windows.h>
// shellapi.h needs the declarations of windows.h first.
#include <shellapi.h>

#include <cstdint>
#include <system_error>

#include "camera/platform/open_document.h"
#include "camera/platform/win32_error.h"

namespace camaralumo::platform {

void open_with_default_action(const std::filesystem::path& file) {
    const std::filesystem::path target = std::filesystem::absolute(file);
    const HINSTANCE result =
        ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // Values up to 32 are error codes.
    const auto code = reinterpret_cast<std::intptr_t>(result);
    if (code <= 32) {
        const DWORD err = GetLastError();
        throw std::system_error(static_cast<int>(err), std::system_category(),
                                "ShellExecuteW: " + error_text(err));
    }
}

}  // namespace camaralumo::platform
