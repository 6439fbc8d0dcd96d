#pragma once
// Text of Win32 error codes. Windows builds only.
#include <filesystem>
#include <string>
#include <system_error>

#include "camera/platform/win32_text.h"

namespace camaralumo::platform {

// The system's message for a Win32 error code, with the code in brackets.
inline std::string error_text(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text(buffer != nullptr ? buffer : L"", buffer != nullptr ? n : 0);
    if (buffer != nullptr) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    return narrow(text) + " [" + std::to_string(code) + "]";
}

// Throws the filesystem error of a failed Win32 file call.
[[noreturn]] inline void throw_file_error(const char* what, const std::filesystem::path& p,
                                          DWORD err) {
    throw std::filesystem::filesystem_error(
        what, p, std::error_code(static_cast<int>(err), std::system_category()));
}

}  // namespace camaralumo::platform
