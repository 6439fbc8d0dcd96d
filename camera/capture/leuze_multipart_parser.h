#pragma once
// Incremental parser of the LCAM multipart JPEG stream: boundary, line end,
// header lines, empty line, Content-Length bytes of JPEG, filler. Feed it the
// bytes as they arrive; each complete, well-framed JPEG comes out once.
// No dependency beyond the standard library (it is also built for fuzzing).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace camaralumo {

class LeuzeMultipartParser {
  public:
    static constexpr size_t kDefaultMaxFrameBytes = 16777216;
    static constexpr size_t kMinMaxFrameBytes = 1024;
    // The line ends and header lines after a boundary, with the empty line
    // that ends them, fit in this many bytes; a longer block is skipped up to
    // the next boundary.
    static constexpr size_t kMaxHeaderBytes = 8192;

    // Throws std::invalid_argument "El separador TCP de Leuze no puede estar
    // vacio" for an empty boundary. max_frame_bytes below 1024 counts as 1024.
    explicit LeuzeMultipartParser(std::string boundary,
                                  size_t max_frame_bytes = kDefaultMaxFrameBytes);

    // The payloads completed by these bytes, in stream order.
    std::vector<std::string> feed(std::string_view data);

    // Forgets the bytes not yet consumed (after a reconnection).
    void clear();
    size_t buffered_bytes() const { return buffer_.size() - start_; }
    size_t max_frame_bytes() const { return max_frame_bytes_; }
    const std::string& boundary() const { return boundary_; }
    // Bytes looked at by the searches for boundaries, line ends and header
    // ends since construction: the parser's work, which must grow in
    // proportion to the bytes fed, whatever the stream holds.
    unsigned long long searched_bytes() const { return searched_bytes_; }

  private:
    // A stretch of pending() where no match starts, so that no byte is
    // searched twice for the same thing: not by a later call while a part
    // waits for more bytes, nor for a later part after one is skipped.
    // Offsets of pending(), moved along by consume().
    struct ClearSpan {
        size_t from = 0;
        size_t to = 0;
        // `at`, or the end of the span when `at` lies in it.
        size_t skip(size_t at) const;
        // Records that nothing starts in [a, b).
        void add(size_t a, size_t b);
        void shift(size_t n);
    };

    std::string_view pending() const;
    void consume(size_t n);
    size_t find_boundary(size_t from);
    // Where the first CR LF CR LF or LF LF at or after `from` starts; npos when none.
    size_t find_header_end(std::string_view block, size_t from);

    std::string boundary_;
    size_t max_frame_bytes_;
    std::string buffer_;
    size_t start_ = 0;  // bytes before start_ are consumed
    // The part at the head of pending(), reset by consume():
    size_t header_start_ = 0;   // line ends after the boundary skipped up to here
    size_t payload_start_ = 0;  // 0: the header block has not ended yet
    long long length_ = 0;      // its Content-Length, once it has ended
    ClearSpan no_boundary_;
    ClearSpan no_header_end_;
    unsigned long long searched_bytes_ = 0;
};

}  // namespace camaralumo
