#include "runtime/job/job_stamp.h"

#include <cstdint>
#include <cstring>

#include "runtime/job/gcode_patterns.h"
#include "runtime/job/job_lines.h"
#include "runtime/job/xy4_header.h"

namespace camaralumo::job {
namespace {

constexpr std::string_view kCommentMark = "; ";

// Cheap test before the pattern: after ASCII white space the call begins with
// "go" in any case (no other characters fold to those letters), or with a
// character beyond ASCII (Unicode white space). G-code lines never get past it.
bool may_call_autoalin(std::string_view content) {
    std::size_t i = 0;
    while (i < content.size() &&
           (content[i] == ' ' || (content[i] >= '\t' && content[i] <= '\r'))) {
        ++i;
    }
    if (i + 1 >= content.size()) return false;
    const auto c = static_cast<unsigned char>(content[i]);
    if (c >= 0x80) return true;
    return (c | 0x20) == 'g' && (content[i + 1] | 0x20) == 'o';
}

// The first "o" or "O" at or after `i`, eight bytes at a time. Every call of
// the alignment subroutine holds the "o" of gosub, and no other character
// matches it without regard to case: lines without one are passed over.
std::size_t next_call_hint(std::string_view text, std::size_t i) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s + i, 8);
        const std::uint64_t o = (w | (0x20 * kOnes)) ^ ('o' * kOnes);  // 0 where 'o' or 'O'
        // Flags every zero byte of o (and may flag bytes beside one, or bytes
        // beyond ASCII, which the byte loop then passes).
        if (((o - kOnes) & ~o & kHigh) != 0) break;
    }
    for (; i < n; ++i) {
        if ((s[i] | 0x20) == 'o') return i;
    }
    return n;
}

double mark_number(std::string_view text, std::string_view line) {
    const auto v = read_job_number(text);
    if (!v) {
        throw JobFormatError("coordenada no representable en la linea de marca: " +
                             std::string(line));
    }
    return *v;
}

// The mark of a block line: a G1 line with both an X and a Y word. Commenting
// puts "; " where a word boundary already is, so the original content matches
// exactly as its commented form does.
std::optional<MarkPair> mark_of(std::string_view content) {
    const auto& re = patterns();
    if (!re.RE_G1.search(content, true)) return std::nullopt;
    const auto x = re.RE_X.find(content, true);
    if (!x) return std::nullopt;
    const auto y = re.RE_Y.find(content, true);
    if (!y) return std::nullopt;
    return MarkPair{mark_number(*(*x)[1], content), mark_number(*(*y)[1], content)};
}

}  // namespace

std::optional<std::size_t> comment_insert_offset(std::string_view content) {
    const std::size_t lead = leading_space_length(content);
    if (lead == content.size() || content[lead] == ';') return std::nullopt;
    return lead;
}

std::string _comment_line(std::string_view line) {
    const Line parts = split_terminator(line);
    std::string out(line);
    if (const auto at = comment_insert_offset(parts.content)) out.insert(*at, kCommentMark);
    return out;
}

StampResult stamp_job(const DecodedJob& job, const std::function<std::string()>& timestamp) {
    const std::string_view text = job.text();
    const auto& re = patterns();
    StampResult result;

    LineCursor cursor(text);
    Line line;
    std::vector<std::string_view> first_line;
    while (cursor.next(line)) {
        if (first_line.empty()) first_line.push_back(line.whole());
        if (is_blank(line.content)) continue;
        if (const auto header = _parse_xy4_header_line(line.whole())) {
            result.pairs.assign(header->begin(), header->end());
            result.from_header = true;
            return result;
        }
        break;
    }

    enum class Block { kBefore, kInside, kAfter } block = Block::kBefore;
    std::vector<std::size_t> inserts;  // offsets of comment marks, ascending
    cursor = LineCursor(text);
    for (;;) {
        // After the block only calls of the alignment subroutine matter: go
        // straight to the next line that may hold one.
        if (block == Block::kAfter) {
            const std::size_t from = cursor.position();
            const std::size_t hint = next_call_hint(text, from);
            if (hint >= text.size()) break;
            cursor.seek(line_start(text, from, hint));
        }
        if (!cursor.next(line)) break;
        const std::string_view c = line.content;
        bool comment = may_call_autoalin(c) && re.RE_GOSUB_AUTOALIN.search(c, true);
        if (block == Block::kBefore && c.find("99") != std::string_view::npos &&
            re.RE_T99_M6.search(c, true)) {
            block = Block::kInside;
        }
        if (block == Block::kInside) {
            comment = true;
            if (result.pairs.size() < 4) {
                if (const auto mark = mark_of(c)) result.pairs.push_back(*mark);
            }
            // The block ends with its first M5 line, the T99 line itself included.
            if (c.find('5') != std::string_view::npos && re.RE_M5.search(c, true)) {
                block = Block::kAfter;
            }
        }
        if (comment) {
            if (const auto at = comment_insert_offset(c)) inserts.push_back(line.offset + *at);
        }
    }

    if (result.pairs.size() < 4) {
        result.changes_discarded = !inserts.empty();
        return result;
    }
    const FourMarks marks{result.pairs[0], result.pairs[1], result.pairs[2], result.pairs[3]};
    result.header = std::make_unique<std::string>(
        format_xy4_header(marks, _detect_eol(first_line), timestamp()));
    result.pieces.reserve(2 * inserts.size() + 2);
    result.pieces.push_back(*result.header);
    std::size_t from = 0;
    for (const std::size_t at : inserts) {
        result.pieces.push_back(text.substr(from, at - from));
        result.pieces.push_back(kCommentMark);
        from = at;
    }
    result.pieces.push_back(text.substr(from));
    return result;
}

}  // namespace camaralumo::job
