#pragma once
// Helpers of the Win32 process calls: command lines from argument vectors and
// system errors. Windows builds only.
#include <string>
#include <system_error>
#include <vector>

#include "camera/platform/win32_text.h"

namespace camaralumo::platform {

[[noreturn]] inline void throw_system_error(DWORD err, const std::string& what) {
    throw std::system_error(static_cast<int>(err), std::system_category(), what);
}

// One argument quoted so that CommandLineToArgvW and the C runtime give it back
// unchanged: quotes only when needed, backslashes doubled before a quote.
inline std::wstring quote_argument(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            out.append(backslashes * 2 + 1, L'\\');
        else
            out.append(backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

inline std::wstring command_line_for(const std::vector<std::string>& argv) {
    std::wstring line;
    for (const auto& arg : argv) {
        if (!line.empty()) line += L' ';
        line += quote_argument(widen(arg));
    }
    return line;
}

}  // namespace camaralumo::platform
