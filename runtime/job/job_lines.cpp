#include "runtime/job/job_lines.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace camaralumo::job {
namespace {

// Bytes that may begin a terminator: the single-byte ones, and the lead bytes
// of NEL (C2 85) and of U+2028/U+2029 (E2 80 A8/A9).
constexpr std::array<bool, 256> make_candidates() {
    std::array<bool, 256> t{};
    for (int b : {0x0A, 0x0B, 0x0C, 0x0D, 0x1C, 0x1D, 0x1E, 0xC2, 0xE2}) t[b] = true;
    return t;
}
constexpr auto kCandidate = make_candidates();

// Length of the terminator at `i`, or 0.
std::size_t terminator_at(const unsigned char* s, std::size_t n, std::size_t i) {
    switch (s[i]) {
        case 0x0D:
            return i + 1 < n && s[i + 1] == 0x0A ? 2 : 1;
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x1C:
        case 0x1D:
        case 0x1E:
            return 1;
        case 0xC2:
            return i + 1 < n && s[i + 1] == 0x85 ? 2 : 0;
        case 0xE2:
            return i + 2 < n && s[i + 1] == 0x80 && (s[i + 2] == 0xA8 || s[i + 2] == 0xA9) ? 3 : 0;
        default:
            return 0;
    }
}

// Position of the next terminator at or after `i` (or n) and its length.
// Eight bytes at a time: a byte can begin a terminator only when it is below
// 0x20 or above 0x7F; those bytes are flagged exactly, without carries between
// bytes, and only they are looked at.
std::size_t find_terminator(const unsigned char* s, std::size_t n, std::size_t i,
                            std::size_t* length) {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    constexpr std::uint64_t kPlus60 = 0x6060606060606060ULL;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s + i, 8);
        if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
        // High bit of each byte: set when the byte is below 0x20 or above 0x7F.
        std::uint64_t flagged = (~((w & kLow7) + kPlus60) | w) & kHigh;
        while (flagged) {
            const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(flagged) / 8);
            if (kCandidate[s[at]]) {
                if (const std::size_t len = terminator_at(s, n, at)) {
                    *length = len;
                    return at;
                }
            }
            flagged &= flagged - 1;
        }
    }
    for (; i < n; ++i) {
        if (kCandidate[s[i]]) {
            if (const std::size_t len = terminator_at(s, n, i)) {
                *length = len;
                return i;
            }
        }
    }
    *length = 0;
    return n;
}

// Unicode white space as Python-style text functions see it.
bool is_space(char32_t c) {
    if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20);
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool LineCursor::next(Line& line) {
    if (pos_ >= text_.size()) return false;
    const auto* s = reinterpret_cast<const unsigned char*>(text_.data());
    std::size_t len = 0;
    const std::size_t end = find_terminator(s, text_.size(), pos_, &len);
    line.offset = pos_;
    line.content = text_.substr(pos_, end - pos_);
    line.terminator = text_.substr(end, len);
    pos_ = end + len;
    return true;
}

std::size_t line_start(std::string_view text, std::size_t from, std::size_t at) {
    // Looking back, a single-byte terminator ends a line (an LF also ends
    // CR LF, and a CR found first is not followed by an LF). NEL, U+2028 and
    // U+2029 are passed over: the start found is then an earlier one.
    for (std::size_t i = at; i > from; --i) {
        const auto b = static_cast<unsigned char>(text[i - 1]);
        if ((b >= 0x0A && b <= 0x0D) || (b >= 0x1C && b <= 0x1E)) return i;
    }
    return from;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    LineCursor cursor(text);
    Line line;
    while (cursor.next(line)) lines.push_back(line.whole());
    return lines;
}

Line split_terminator(std::string_view line) {
    LineCursor cursor(line);
    Line first;
    if (!cursor.next(first)) return Line{};
    // Anything after the first terminator is not part of one line; keep it in the content.
    if (first.content.size() + first.terminator.size() != line.size()) {
        Line whole;
        whole.content = line;
        return whole;
    }
    return first;
}

std::string_view _detect_eol(std::span<const std::string_view> lines) {
    if (lines.empty()) return "\n";
    const std::string_view t = split_terminator(lines.front()).terminator;
    if (t == "\r\n" || t == "\n" || t == "\r")
        return t == "\r\n" ? "\r\n" : (t == "\n" ? "\n" : "\r");
    return "\r\n";
}

std::size_t leading_space_length(std::string_view content) {
    const auto* s = reinterpret_cast<const unsigned char*>(content.data());
    const std::size_t n = content.size();
    std::size_t i = 0;
    while (i < n) {
        char32_t c = s[i];
        std::size_t len = 1;
        if (c >= 0xC0 && c < 0xE0 && i + 1 < n) {
            c = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F);
            len = 2;
        } else if (c >= 0xE0 && c < 0xF0 && i + 2 < n) {
            c = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
            len = 3;
        }
        if (!is_space(c)) break;
        i += len;
    }
    return i;
}

}  // namespace camaralumo::job
