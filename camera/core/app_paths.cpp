#include "camera/core/app_paths.h"

#include "camera/platform/folders.h"

namespace camaralumo {

std::filesystem::path app_dir() {
    return platform::executable_path().parent_path().lexically_normal();
}

std::filesystem::path resource_path(std::initializer_list<std::filesystem::path> parts) {
    auto p = app_dir();
    for (const auto& part : parts) p /= part;
    return p;
}

std::filesystem::path local_data_dir() {
    auto dir = platform::local_appdata_base() / "Arvent" / "CamaraLumo";
    std::filesystem::create_directories(dir);
    return std::filesystem::absolute(dir).lexically_normal();
}

std::filesystem::path config_path(const std::string& filename) {
    return app_dir() / filename;
}

std::filesystem::path absolute_normal(const std::filesystem::path& p,
                                      const std::filesystem::path& base) {
    std::filesystem::path expanded = p;
    const std::u8string g = p.generic_u8string();
    const std::string s(reinterpret_cast<const char*>(g.data()), g.size());
    if (!s.empty() && s[0] == '~' && (s.size() == 1 || s[1] == '/')) {
        expanded = platform::home_dir();
        if (s.size() > 2) expanded /= path_from_utf8(s.substr(2));
    }
    if (expanded.is_relative()) {
        expanded = base.empty() ? std::filesystem::absolute(expanded) : base / expanded;
    }
    return expanded.lexically_normal();
}

}  // namespace camaralumo
