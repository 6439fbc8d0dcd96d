#include <cstdlib>
#include <vector>

#include "camera/platform/environment.h"
#include "camera/platform/win32_text.h"

namespace camaralumo::platform {

std::optional<std::string> get_environment_variable(const std::string& name) {
    std::wstring wname = widen(name);
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    // Zero is also the answer for a variable set to an empty value.
    if (n == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    std::vector<wchar_t> buffer(n);
    DWORD got = GetEnvironmentVariableW(wname.c_str(), buffer.data(), n);
    return narrow(std::wstring_view(buffer.data(), got));
}

bool set_environment_variable(const std::string& name, const std::string& value) {
    std::wstring wname = widen(name);
    std::wstring wvalue = widen(value);
    // Both the C runtime's copy (read by libraries through getenv) and the
    // process block (for the Win32 calls and children), in this order: the C
    // runtime passes its change on to the block, and for an empty value that
    // change is a removal, while the block can hold the empty value itself.
    const bool crt_ok = _wputenv_s(wname.c_str(), wvalue.c_str()) == 0;
    return SetEnvironmentVariableW(wname.c_str(), wvalue.c_str()) != 0 && crt_ok;
}

bool unset_environment_variable(const std::string& name) {
    std::wstring wname = widen(name);
    // An empty value removes the C runtime's copy.
    bool ok = SetEnvironmentVariableW(wname.c_str(), nullptr) != 0 ||
              GetLastError() == ERROR_ENVVAR_NOT_FOUND;
    return _wputenv_s(wname.c_str(), L"") == 0 && ok;
}

}  // namespace camaralumo::platform
