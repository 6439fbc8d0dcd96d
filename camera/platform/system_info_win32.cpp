#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "camera/platform/system_info.h"
#include "camera/platform/win32_text.h"

namespace camaralumo::platform {

std::string login_name() {
    wchar_t buffer[257] = {};
    DWORD size = 257;
    if (!GetUserNameW(buffer, &size)) return {};
    return narrow(buffer);
}

std::string machine_name() {
    DWORD size = 0;
    GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size);
    if (size == 0) return {};
    std::wstring name(size, L'\0');
    if (!GetComputerNameExW(ComputerNameDnsHostname, name.data(), &size)) return {};
    name.resize(size);
    return narrow(name);
}

}  // namespace camaralumo::platform
