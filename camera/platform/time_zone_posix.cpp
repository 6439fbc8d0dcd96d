// Zone offsets from the system's tz database through the cctz library, which
// reads the compiled zone files and the rule at their end.
#include <cctz/time_zone.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "camera/platform/time_zone.h"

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

}  // namespace

std::optional<int> zone_utc_offset(std::string_view zone, std::int64_t unix_seconds) {
    if (!is_zone_name(zone)) return std::nullopt;
    // The library is handed the whole path: it keeps each zone it loaded under
    // the name it was given, so a TZDIR changed since then must give another name.
    const char* dir = std::getenv("TZDIR");
    std::string path = (dir && *dir) ? dir : "/usr/share/zoneinfo";
    path += '/';
    path += zone;
    cctz::time_zone tz;
    if (!cctz::load_time_zone(path, &tz)) return std::nullopt;
    const cctz::time_point<cctz::seconds> instant{cctz::seconds(unix_seconds)};
    return static_cast<int>(tz.lookup(instant).offset);
}

}  // namespace camaralumo::platform
