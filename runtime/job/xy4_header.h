#pragma once
// The XY4 header line that a stamped job carries on top:
//   ; XY4@2025-10-23T10:58:12+02:00: 10.5,20 | 30,40 | 50,60.25 | 70,80
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/job/mark_pair.h"

namespace camaralumo::job {

using FourMarks = std::array<MarkPair, 4>;

// The four pairs of a valid header line (a leading U+FEFF and the line's
// terminator are ignored), or nullopt.
std::optional<FourMarks> _parse_xy4_header_line(std::string_view line);

// A coordinate rounded to six decimals without trailing zeros or point:
// 10.0 -> "10", 0.1234567 -> "0.123457", -0.0 -> "-0".
std::string format_mark_number(double v);

// The header line with the current time stamp, ending in `eol`.
std::string _format_xy4_header(const FourMarks& marks, std::string_view eol);
std::string format_xy4_header(const FourMarks& marks, std::string_view eol,
                              std::string_view timestamp);

// "YYYY-MM-DDTHH:MM:SS+HH:MM" of `unix_seconds` in the IANA zone `zone`; in the
// computer's local zone when the system has no data for that zone.
std::string iso_timestamp(std::string_view zone, std::int64_t unix_seconds);

// The current time so, in Europe/Madrid (or local time).
std::string _now_iso_madrid_or_local();

}  // namespace camaralumo::job
