#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "camera/platform/environment.h"
#include "camera/platform/folders.h"

namespace camaralumo::platform {

std::filesystem::path executable_path() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) throw std::filesystem::filesystem_error("readlink /proc/self/exe", ec);
    return p;
}

std::filesystem::path home_dir() {
    if (auto h = get_environment_variable("HOME"); h && !h->empty()) return *h;
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr)
        return pw->pw_dir;
    return {};
}

std::filesystem::path local_appdata_base() {
    if (auto v = get_environment_variable("LOCALAPPDATA"); v && !v->empty()) return *v;
    if (auto v = get_environment_variable("XDG_DATA_HOME"); v && !v->empty()) return *v;
    return home_dir() / ".local" / "share";
}

}  // namespace camaralumo::platform
