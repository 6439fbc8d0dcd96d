#pragma once
// Which cnc.ini the CNC link uses: the configured one, else that of a running
// EdingCNC process, else that of the most recent installation, else a fallback.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "camera/platform/process_list.h"
#include "camera/platform/system_names.h"

namespace camaralumo {

// Where the resolver looks; tests give their own processes and folder.
struct CncIniSearch {
    std::function<std::vector<platform::ProcessInfo>()> list_processes = platform::list_processes;
    // Its entries named edingcnc* (any case) are installations.
    std::filesystem::path install_root = platform::software_install_root();
};

// The configured default of older versions, passed over in favour of a detected one.
inline constexpr std::string_view kOldDefaultCncIni = "C:\\EdingCNC5.3\\bin\\cnc.ini";
// Used when nothing is configured and nothing is detected.
inline constexpr std::string_view kFallbackCncIni = "C:\\EdingCNC5.3.1\\config\\cnc.ini";

// Resolves the configured cnc_ini (trimmed, without surrounding double quotes;
// "auto" and "detect" ask for detection) and logs how it was chosen.
std::string _resolver_cnc_ini(std::string_view configured, const CncIniSearch& search = {});

}  // namespace camaralumo
