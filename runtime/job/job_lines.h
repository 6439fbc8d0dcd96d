#pragma once
// Lines of a job's UTF-8 text, each with its own terminator: CR LF, LF, CR, VT,
// FF, the separators 1C..1E, NEL (U+0085), U+2028 and U+2029.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace camaralumo::job {

struct Line {
    std::string_view content;     // without the terminator
    std::string_view terminator;  // empty for a last line without one
    std::size_t offset = 0;       // of the content in the text
    std::string_view whole() const {
        return std::string_view(content.data(), content.size() + terminator.size());
    }
};

// Walks the lines of a text in order without copying it.
class LineCursor {
  public:
    explicit LineCursor(std::string_view text) : text_(text) {}
    // The next line; false after the last one.
    bool next(Line& line);
    // Where the next line starts; moving it must keep it at a line's start.
    std::size_t position() const { return pos_; }
    void seek(std::size_t pos) { pos_ = pos; }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// A line's start at or before that of the line holding text[at], and not
// before `from` (itself a line's start). Cheap: it may give an earlier line's
// start when a multi-byte terminator lies between.
std::size_t line_start(std::string_view text, std::size_t from, std::size_t at);

// Every line, terminators kept.
std::vector<std::string_view> split_lines(std::string_view text);

// Splits one line into content and terminator (a terminator only at its end).
Line split_terminator(std::string_view line);

// The terminator for new lines: that of the first line if it is CR LF, LF or CR;
// CR LF when the first line has none of these; LF when there are no lines.
std::string_view _detect_eol(std::span<const std::string_view> lines);

// Length of the white space at the start of `content` (Unicode white space,
// including the separators 1C..1F).
std::size_t leading_space_length(std::string_view content);
inline bool is_blank(std::string_view content) {
    return leading_space_length(content) == content.size();
}

}  // namespace camaralumo::job
