#pragma once
// Reading the compiled time-zone files of the tz database (TZif, RFC 8536) and
// the POSIX TZ rule strings found at their end. Pure code: the files are read
// by the time-zone facility; here only their bytes are interpreted.
#include <cstdint>
#include <optional>
#include <string_view>

namespace camaralumo::platform {

// UTC offset in seconds (east positive) in force at `unix_seconds`, as a TZif
// file gives it: its transitions, then its closing TZ rule for instants after
// the last transition. nullopt when the bytes are not a usable TZif file.
std::optional<int> tzif_utc_offset(std::string_view tzif, std::int64_t unix_seconds);

// The same for a POSIX TZ string such as "CET-1CEST,M3.5.0,M10.5.0/3".
// nullopt when the string cannot be read.
std::optional<int> posix_tz_utc_offset(std::string_view tz, std::int64_t unix_seconds);

}  // namespace camaralumo::platform
