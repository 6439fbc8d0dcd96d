#include "runtime/job/xy4_header.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "camera/platform/clock.h"
#include "camera/platform/time_zone.h"
#include "runtime/job/gcode_patterns.h"
#include "runtime/job/job_lines.h"
#include "runtime/job/text_encoding.h"

namespace camaralumo::job {
namespace {

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Offset of the computer's local zone at `t`, from its broken-down local time.
int local_offset(std::int64_t t) {
    const std::tm tm = platform::local_time(static_cast<std::time_t>(t));
    using namespace std::chrono;
    const auto day = sys_days(year{tm.tm_year + 1900} / (tm.tm_mon + 1) / tm.tm_mday);
    const std::int64_t local = day.time_since_epoch().count() * 86400LL + tm.tm_hour * 3600LL +
                               tm.tm_min * 60LL + tm.tm_sec;
    return static_cast<int>(local - t);
}

}  // namespace

std::optional<FourMarks> _parse_xy4_header_line(std::string_view line) {
    if (line.starts_with(kUtf8Mark)) line.remove_prefix(kUtf8Mark.size());
    const std::string_view content = split_terminator(line).content;
    const auto groups = patterns().RE_XY4_HEADER.find(content);
    if (!groups) return std::nullopt;
    std::array<double, 8> v{};
    for (std::size_t i = 0; i < 8; ++i) {
        const auto& g = (*groups)[i + 2];
        if (!g) return std::nullopt;
        const auto number = read_job_number(*g);
        if (!number) return std::nullopt;
        v[i] = *number;
    }
    return FourMarks{MarkPair{v[0], v[1]}, MarkPair{v[2], v[3]}, MarkPair{v[4], v[5]},
                     MarkPair{v[6], v[7]}};
}

std::string format_mark_number(double v) {
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    std::string s(buf, r.ptr);
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    return s;
}

namespace {

// A number of the header as the header's reader takes it back. Marks come
// from job words of at most five decimals, which six decimals show with a
// trailing zero, but for values beyond about 1e10, where a double no longer
// holds five decimals exactly: the sixth decimal that shows there would make
// the header unreadable (five at most), and every later reading would stamp
// the job again. Those are written with the five decimals the job held.
std::string header_number(double v) {
    std::string text = format_mark_number(v);
    const std::size_t point = text.find('.');
    if (point == std::string::npos || text.size() - point - 1 <= 5) return text;
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 5);
    text.assign(buf, r.ptr);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text;
}

}  // namespace

std::string format_xy4_header(const FourMarks& marks, std::string_view eol,
                              std::string_view timestamp) {
    std::string out = "; XY4@";
    out += timestamp;
    out += ": ";
    for (std::size_t i = 0; i < marks.size(); ++i) {
        if (i) out += " | ";
        out += header_number(marks[i].x);
        out += ',';
        out += header_number(marks[i].y);
    }
    out += eol;
    return out;
}

std::string _format_xy4_header(const FourMarks& marks, std::string_view eol) {
    return format_xy4_header(marks, eol, _now_iso_madrid_or_local());
}

std::string iso_timestamp(std::string_view zone, std::int64_t unix_seconds) {
    const auto zone_offset = platform::zone_utc_offset(zone, unix_seconds);
    const int offset = zone_offset ? *zone_offset : local_offset(unix_seconds);
    using namespace std::chrono;
    const std::int64_t local = unix_seconds + offset;
    const std::int64_t days_count = floor_div(local, 86400);
    const std::int64_t secs = local - days_count * 86400;
    const year_month_day ymd{sys_days{days{days_count}}};
    const int off = std::abs(offset);
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d%c%02d:%02d",
                          static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                          static_cast<unsigned>(ymd.day()), static_cast<int>(secs / 3600),
                          static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60),
                          offset < 0 ? '-' : '+', off / 3600, off / 60 % 60);
    std::string out(buf, static_cast<std::size_t>(n));
    if (off % 60 != 0) {
        n = std::snprintf(buf, sizeof buf, ":%02d", off % 60);
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::string _now_iso_madrid_or_local() {
    const auto now = std::chrono::system_clock::now();
    const auto secs = std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count();
    return iso_timestamp("Europe/Madrid", secs);
}

}  // namespace camaralumo::job
