#pragma once
// Offsets of named time zones, from the system's own time-zone data.
#include <cstdint>
#include <optional>
#include <string_view>

namespace camaralumo::platform {

// UTC offset in seconds (east positive) of the IANA zone `zone` ("Europe/Madrid")
// at the UTC instant `unix_seconds`; nullopt when the system has no data for it.
// POSIX: the compiled zone file under $TZDIR, else /usr/share/zoneinfo.
// Windows: the system's dynamic time-zone data of the matching Windows zone.
std::optional<int> zone_utc_offset(std::string_view zone, std::int64_t unix_seconds);

}  // namespace camaralumo::platform
