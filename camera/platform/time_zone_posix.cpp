#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "camera/platform/time_zone.h"
#include "camera/platform/tzif.h"

namespace camaralumo::platform {
namespace {

// Zone names are relative paths of letters, digits and "_+-" parts ("America/Argentina/Salta").
bool is_zone_name(std::string_view zone) {
    if (zone.empty() || zone.front() == '/' || zone.back() == '/') return false;
    std::size_t part = 0;
    for (char c : zone) {
        if (c == '/') {
            if (part == 0) return false;
            part = 0;
            continue;
        }
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '+' || c == '-';
        if (!ok || (part == 0 && c == '-')) return false;
        ++part;
    }
    return true;
}

std::optional<std::string> read_small_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string data;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
        if (data.size() > (1u << 20)) {  // zone files are a few kilobytes
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    return data;
}

}  // namespace

std::optional<int> zone_utc_offset(std::string_view zone, std::int64_t unix_seconds) {
    if (!is_zone_name(zone)) return std::nullopt;
    const char* dir = std::getenv("TZDIR");
    std::string path = (dir && *dir) ? dir : "/usr/share/zoneinfo";
    path += '/';
    path += zone;
    const auto data = read_small_file(path);
    if (!data) return std::nullopt;
    return tzif_utc_offset(*data, unix_seconds);
}

}  // namespace camaralumo::platform
