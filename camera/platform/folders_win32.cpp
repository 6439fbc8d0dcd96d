#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <vector>

#include "camera/platform/environment.h"
#include "camera/platform/folders.h"
#include "camera/platform/win32_text.h"

namespace camaralumo::platform {

std::filesystem::path executable_path() {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0)
            throw std::filesystem::filesystem_error(
                "GetModuleFileNameW",
                std::error_code(static_cast<int>(GetLastError()), std::system_category()));
        if (n < buf.size()) return std::filesystem::path(std::wstring(buf.data(), n));
        buf.resize(buf.size() * 2);
    }
}

std::filesystem::path home_dir() {
    if (auto h = get_environment_variable("USERPROFILE"); h && !h->empty())
        return std::filesystem::path(widen(*h));
    auto drive = get_environment_variable("HOMEDRIVE");
    auto path = get_environment_variable("HOMEPATH");
    if (drive && path) return std::filesystem::path(widen(*drive + *path));
    return {};
}

std::filesystem::path local_appdata_base() {
    if (auto v = get_environment_variable("LOCALAPPDATA"); v && !v->empty())
        return std::filesystem::path(widen(*v));
    return home_dir() / "AppData" / "Local";
}

}  // namespace camaralumo::platform
