#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "platform/folders.h"

namespace camaralumo::platform {

std::filesystem::path executable_path() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) throw std::filesystem::filesystem_error("readlink /proc/self/exe", ec);
    return p;
}

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

std::filesystem::path home_dir() {
    if (auto h = env("HOME"); h && !h->empty()) return *h;
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr)
        return pw->pw_dir;
    return {};
}

std::filesystem::path local_appdata_base() {
    if (auto v = env("LOCALAPPDATA"); v && !v->empty()) return *v;
    if (auto v = env("XDG_DATA_HOME"); v && !v->empty()) return *v;
    return home_dir() / ".local" / "share";
}

}  // namespace camaralumo::platform
