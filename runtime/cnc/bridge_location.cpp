#include "runtime/cnc/bridge_location.h"

#include <system_error>

#include "camera/core/app_paths.h"
#include "camera/core/logger.h"
#include "camera/platform/system_names.h"
#include "camera/text/ascii_text.h"

namespace camaralumo {

namespace {

constexpr const char* kBridgeName = "CncBridgeX86";
constexpr const char* kDefaultInstallLibrary = "C:\\EdingCNC5.3.1\\bin\\cncapi.dll";

bool is_file(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

bool path_exists(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(p, ec);
}

}  // namespace

std::filesystem::path locate_bridge_executable(const std::filesystem::path& app_dir) {
    const std::string exe = platform::executable_file_name(kBridgeName);
    // A file test, not existence: here the executable and its folder share a name.
    for (const auto& candidate : {app_dir / kBridgeName / exe, app_dir / exe})
        if (is_file(candidate)) return candidate;
    return {};
}

std::filesystem::path locate_bridge_library(const std::filesystem::path& app_dir,
                                            const std::string& ini_path) {
    const std::string x86 = platform::library_file_name("cncapi_x86.dll");
    const std::string plain = platform::library_file_name("cncapi.dll");
    std::vector<std::filesystem::path> candidates = {
        app_dir / x86, app_dir / plain, app_dir / kBridgeName / x86, app_dir / kBridgeName / plain};
    const std::filesystem::path ini_folder = path_from_utf8(ini_path).parent_path();
    if (ascii_lower(path_to_utf8(ini_folder.filename())) == "config")
        candidates.push_back(ini_folder.parent_path() / "bin" / plain);
    candidates.push_back(path_from_utf8(kDefaultInstallLibrary));
    for (const auto& candidate : candidates)
        if (path_exists(candidate)) return candidate;
    return {};
}

std::optional<std::vector<std::string>> bridge_command_line(const std::filesystem::path& app_dir,
                                                            const std::string& ini_path) {
    const std::filesystem::path bridge = locate_bridge_executable(app_dir);
    if (bridge.empty()) {
        const std::string exe = platform::executable_file_name(kBridgeName);
        logger().error("No se encontro el puente CNC x86: ni {} ni {}.",
                       app_dir / kBridgeName / exe, app_dir / exe);
        return std::nullopt;
    }
    return std::vector<std::string>{path_to_utf8(bridge), "--dll",
                                    path_to_utf8(locate_bridge_library(app_dir, ini_path)), "--ini",
                                    ini_path};
}

}  // namespace camaralumo
