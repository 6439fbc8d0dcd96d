#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "camera/platform/process_list.h"
#include "camera/text/ascii_text.h"

namespace camaralumo::platform {
namespace {

// Boot time in seconds since the epoch ("btime" of /proc/stat); nullopt when unreadable.
std::optional<double> boot_time() {
    std::ifstream in("/proc/stat");
    std::string key;
    while (in >> key) {
        if (key == "btime") {
            long long btime = 0;
            if (in >> btime) return static_cast<double>(btime);
            return std::nullopt;
        }
        in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return std::nullopt;
}

// Start time in clock ticks after boot: field 22 of /proc/<pid>/stat. The command
// name (field 2) is in parentheses and may itself hold blanks and parentheses, so
// the fields are counted from the last ')'.
std::optional<unsigned long long> start_ticks(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(line.substr(close + 1));
    std::string field;
    for (int index = 3; rest >> field; ++index) {
        if (index == 22) {
            try {
                return std::stoull(field);
            } catch (const std::exception&) {
                return std::nullopt;
            }
        }
    }
    return std::nullopt;
}

std::string read_comm(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

bool all_digits(const char* s) {
    if (*s == '\0') return false;
    for (; *s != '\0'; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

}  // namespace

std::vector<ProcessInfo> list_processes() {
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc) throw std::runtime_error(std::string("/proc: ") + std::strerror(errno));

    const auto btime = boot_time();
    const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
    std::vector<ProcessInfo> out;
    while (const dirent* entry = ::readdir(proc.get())) {
        if (!all_digits(entry->d_name)) continue;
        const std::string pid = entry->d_name;
        ProcessInfo info;
        info.pid = std::stoi(pid);

        std::error_code ec;
        auto exe = std::filesystem::read_symlink("/proc/" + pid + "/exe", ec);
        if (!ec) {
            std::string name = exe.filename().string();
            // A replaced or removed executable shows as "name (deleted)".
            constexpr std::string_view kDeleted = " (deleted)";
            if (name.size() > kDeleted.size() &&
                name.compare(name.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
                name.resize(name.size() - kDeleted.size());
            info.image_name = name;
            info.exe_dir = exe.parent_path();
        } else {
            info.image_name = read_comm(pid);
        }
        if (info.image_name.empty()) continue;  // vanished while being read

        if (const auto ticks = start_ticks(pid); ticks && btime && ticks_per_second > 0)
            info.creation_time = *btime + static_cast<double>(*ticks) / ticks_per_second;
        out.push_back(std::move(info));
    }
    return out;
}

bool image_name_matches(const std::string& image_name, const std::string& wanted) {
    const std::string image = ascii_lower(image_name);
    const std::string want = ascii_lower(wanted);
    if (image == want) return true;
    constexpr std::string_view kExe = ".exe";
    return want.size() > kExe.size() &&
           want.compare(want.size() - kExe.size(), kExe.size(), kExe) == 0 &&
           image == want.substr(0, want.size() - kExe.size());
}

std::optional<long long> resident_memory_bytes(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) != 0) continue;
        std::istringstream fields(line.substr(6));
        long long kib = 0;
        if (fields >> kib) return kib * 1024;
    }
    return std::nullopt;
}

}  // namespace camaralumo::platform
