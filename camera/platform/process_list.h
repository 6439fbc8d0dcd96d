#pragma once
// The processes of the machine, as the host checks need them: image name,
// executable folder and creation time.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace camaralumo::platform {

struct ProcessInfo {
    int pid = 0;
    // Image name as the system shows it ("CncServer.exe" on Windows, "CncServer" here).
    std::string image_name;
    // Folder of the executable; empty when it cannot be read (access denied, vanished).
    std::filesystem::path exe_dir;
    // Creation time in seconds since the epoch (wall clock); nullopt when unknown.
    std::optional<double> creation_time;
};

// Every process that could be read; processes that vanish or deny access while
// being read are skipped. Throws std::runtime_error when the enumeration itself fails.
std::vector<ProcessInfo> list_processes();

// Memory of a running process held in RAM (its resident set; the working set
// on Windows), in bytes; nullopt when it cannot be read.
std::optional<long long> resident_memory_bytes(int pid);

// Whether a process image name matches a wanted name: compared lower-case; on
// systems other than Windows a trailing ".exe" of the wanted name is optional
// ("cncserver.exe" matches a process named "CncServer").
bool image_name_matches(const std::string& image_name, const std::string& wanted);

}  // namespace camaralumo::platform
