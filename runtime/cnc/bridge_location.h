#pragma once
// Where the bridge client finds the bridge executable and the 32-bit API library
// it hands to the bridge, and the bridge's command line.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace camaralumo {

// CncBridgeX86/CncBridgeX86(.exe) under the program folder, then CncBridgeX86(.exe)
// in it; empty when neither is a file.
std::filesystem::path locate_bridge_executable(const std::filesystem::path& app_dir);

// The library for --dll, first existing of: cncapi_x86 and cncapi in the program
// folder, the same two in its CncBridgeX86 folder, bin/cncapi beside the "config"
// folder that holds the CNC INI, and the default installation's copy. Empty when
// none exists (the bridge then chooses its own).
std::filesystem::path locate_bridge_library(const std::filesystem::path& app_dir,
                                            const std::string& ini_path);

// The bridge's argument vector: executable, "--dll", library (possibly empty),
// "--ini", INI path. Logs an error line and gives nullopt when there is no bridge.
std::optional<std::vector<std::string>> bridge_command_line(const std::filesystem::path& app_dir,
                                                            const std::string& ini_path);

}  // namespace camaralumo
