#include "camera/platform/tzif.h"

#include <cctype>
#include <cstddef>

namespace camaralumo::platform {
namespace {

constexpr std::int64_t kDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::int64_t year_of_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

bool is_leap(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned days_in_month(std::int64_t y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// ---- POSIX TZ strings -------------------------------------------------------

class TzReader {
  public:
    explicit TzReader(std::string_view s) : s_(s) {}
    bool done() const { return pos_ >= s_.size(); }
    bool peek(char c) const { return !done() && s_[pos_] == c; }
    bool take(char c) {
        if (!peek(c)) return false;
        ++pos_;
        return true;
    }

    // A zone abbreviation: three or more letters, or "<...>".
    bool name() {
        if (take('<')) {
            const auto close = s_.find('>', pos_);
            if (close == std::string_view::npos || close - pos_ < 3) return false;
            pos_ = close + 1;
            return true;
        }
        const std::size_t start = pos_;
        while (!done() && std::isalpha(static_cast<unsigned char>(s_[pos_]))) ++pos_;
        return pos_ - start >= 3;
    }

    std::optional<long> number(long max) {
        const std::size_t start = pos_;
        long v = 0;
        while (!done() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) {
            v = v * 10 + (s_[pos_] - '0');
            if (v > max) return std::nullopt;
            ++pos_;
        }
        if (pos_ == start) return std::nullopt;
        return v;
    }

    // [+-]hh[:mm[:ss]] in seconds; `max_hours` is 24 for offsets, 167 for rule times.
    std::optional<long> hms(long max_hours) {
        long sign = 1;
        if (take('-')) {
            sign = -1;
        } else {
            take('+');
        }
        const auto h = number(max_hours);
        if (!h) return std::nullopt;
        long total = *h * 3600;
        if (take(':')) {
            const auto m = number(59);
            if (!m) return std::nullopt;
            total += *m * 60;
            if (take(':')) {
                const auto sec = number(59);
                if (!sec) return std::nullopt;
                total += *sec;
            }
        }
        return sign * total;
    }

  private:
    std::string_view s_;
    std::size_t pos_ = 0;
};

// When in a year a change of offset happens, as the rule writes it.
struct RuleDate {
    char kind = 'M';  // 'J' (1..365, no leap day), 'N' (0..365), 'M' (month.week.day)
    long a = 0, b = 0, c = 0;
    long time = 2 * 3600;  // local time of day of the change, seconds

    // Days since the epoch of that date in `year`.
    std::int64_t day(std::int64_t year) const {
        const std::int64_t jan1 = days_from_civil(year, 1, 1);
        if (kind == 'J') return jan1 + a - 1 + (is_leap(year) && a >= 60 ? 1 : 0);
        if (kind == 'N') return jan1 + a;
        const auto month = static_cast<unsigned>(a);
        const std::int64_t first = days_from_civil(year, month, 1);
        const long weekday_first = static_cast<long>(((first % 7) + 11) % 7);  // 0 = Sunday
        long dom = 1 + (c - weekday_first + 7) % 7 + 7 * (b - 1);
        while (dom > static_cast<long>(days_in_month(year, month))) dom -= 7;
        return first + dom - 1;
    }
};

std::optional<RuleDate> read_rule_date(TzReader& r) {
    RuleDate d;
    if (r.take('J')) {
        d.kind = 'J';
        const auto n = r.number(365);
        if (!n || *n < 1) return std::nullopt;
        d.a = *n;
    } else if (r.take('M')) {
        const auto m = r.number(12);
        if (!m || *m < 1 || !r.take('.')) return std::nullopt;
        const auto w = r.number(5);
        if (!w || *w < 1 || !r.take('.')) return std::nullopt;
        const auto wd = r.number(6);
        if (!wd) return std::nullopt;
        d.a = *m;
        d.b = *w;
        d.c = *wd;
    } else {
        const auto n = r.number(365);
        if (!n) return std::nullopt;
        d.kind = 'N';
        d.a = *n;
    }
    if (r.take('/')) {
        const auto t = r.hms(167);
        if (!t) return std::nullopt;
        d.time = *t;
    }
    return d;
}

// ---- TZif -------------------------------------------------------------------

struct Bytes {
    std::string_view data;
    std::size_t pos = 0;

    bool has(std::size_t n) const { return data.size() - pos >= n; }
    std::uint64_t be(std::size_t n) {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < n; ++i)
            v = (v << 8) | static_cast<unsigned char>(data[pos + i]);
        pos += n;
        return v;
    }
};

struct Counts {
    std::uint64_t isut, isstd, leap, time, type, chars;
    std::size_t body(std::size_t time_size) const {
        return time * time_size + time + type * 6 + chars + leap * (time_size + 4) + isstd + isut;
    }
};

std::optional<Counts> read_header(Bytes& b, char* version) {
    if (!b.has(44) || b.data.substr(b.pos, 4) != "TZif") return std::nullopt;
    *version = b.data[b.pos + 4];
    b.pos += 20;
    Counts c{b.be(4), b.be(4), b.be(4), b.be(4), b.be(4), b.be(4)};
    if (c.type == 0) return std::nullopt;
    return c;
}

std::optional<int> from_block(Bytes b, const Counts& c, std::size_t tsize, std::int64_t t,
                              std::string_view footer) {
    if (!b.has(c.body(tsize))) return std::nullopt;
    const std::size_t times_at = b.pos;
    const std::size_t index_at = times_at + c.time * tsize;
    const std::size_t types_at = index_at + c.time;
    auto transition = [&](std::uint64_t i) {
        Bytes r{b.data, times_at + i * tsize};
        const std::uint64_t raw = r.be(tsize);
        return tsize == 8 ? static_cast<std::int64_t>(raw)
                          : static_cast<std::int64_t>(static_cast<std::int32_t>(raw));
    };
    auto offset_of_type = [&](std::uint64_t type) -> std::optional<int> {
        if (type >= c.type) return std::nullopt;
        Bytes r{b.data, types_at + type * 6};
        return static_cast<int>(static_cast<std::int32_t>(r.be(4)));
    };
    if (c.time == 0 || t < transition(0)) {
        if (c.time != 0 || footer.empty()) return offset_of_type(0);
        return posix_tz_utc_offset(footer, t);
    }
    if (t >= transition(c.time - 1) && !footer.empty()) return posix_tz_utc_offset(footer, t);
    std::uint64_t lo = 0, hi = c.time - 1;  // last transition <= t
    while (lo < hi) {
        const std::uint64_t mid = (lo + hi + 1) / 2;
        if (transition(mid) <= t) {
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    return offset_of_type(static_cast<unsigned char>(b.data[index_at + lo]));
}

}  // namespace

std::optional<int> posix_tz_utc_offset(std::string_view tz, std::int64_t unix_seconds) {
    TzReader r(tz);
    if (!r.name()) return std::nullopt;
    const auto std_offset = r.hms(24);
    if (!std_offset) return std::nullopt;
    const int std_utoff = static_cast<int>(-*std_offset);
    if (r.done()) return std_utoff;
    if (!r.name()) return std::nullopt;
    int dst_utoff = std_utoff + 3600;
    if (!r.done() && !r.peek(',')) {
        const auto off = r.hms(24);
        if (!off) return std::nullopt;
        dst_utoff = static_cast<int>(-*off);
    }
    if (!r.take(',')) return std::nullopt;  // daylight time without a rule
    const auto start = read_rule_date(r);
    if (!start || !r.take(',')) return std::nullopt;
    const auto end = read_rule_date(r);
    if (!end || !r.done()) return std::nullopt;

    const std::int64_t year = year_of_days(
        (unix_seconds + std_utoff - ((unix_seconds + std_utoff) % kDay + kDay) % kDay) / kDay);
    // The start is written in standard time, the end in daylight time.
    const std::int64_t start_utc = start->day(year) * kDay + start->time - std_utoff;
    const std::int64_t end_utc = end->day(year) * kDay + end->time - dst_utoff;
    const bool daylight = start_utc < end_utc
                              ? (unix_seconds >= start_utc && unix_seconds < end_utc)
                              : !(unix_seconds >= end_utc && unix_seconds < start_utc);
    return daylight ? dst_utoff : std_utoff;
}

std::optional<int> tzif_utc_offset(std::string_view tzif, std::int64_t unix_seconds) {
    Bytes b{tzif};
    char version = 0;
    const auto v1 = read_header(b, &version);
    if (!v1) return std::nullopt;
    if (version == '\0') return from_block(b, *v1, 4, unix_seconds, {});
    // Version 2 and later repeat the data with 64-bit times, then the TZ rule footer.
    if (!b.has(v1->body(4))) return std::nullopt;
    b.pos += v1->body(4);
    char version2 = 0;
    const auto v2 = read_header(b, &version2);
    if (!v2 || !b.has(v2->body(8))) return std::nullopt;
    Bytes footer_bytes{b.data, b.pos + v2->body(8)};
    std::string_view footer;
    if (footer_bytes.has(2) && footer_bytes.data[footer_bytes.pos] == '\n') {
        const auto rest = footer_bytes.data.substr(footer_bytes.pos + 1);
        const auto nl = rest.find('\n');
        if (nl != std::string_view::npos) footer = rest.substr(0, nl);
    }
    return from_block(b, *v2, 8, unix_seconds, footer);
}

}  // namespace camaralumo::platform
