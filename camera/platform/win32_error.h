#pragma once
// Text of Win32 error codes. Windows builds only.
#include <string>

#include "platform/win32_text.h"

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

}  // namespace camaralumo::platform
