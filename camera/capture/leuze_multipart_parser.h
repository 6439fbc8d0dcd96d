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

  private:
    std::string_view pending() const;
    void consume(size_t n);
    size_t find(std::string_view needle, size_t from) const;

    std::string boundary_;
    size_t max_frame_bytes_;
    std::string buffer_;
    size_t start_ = 0;      // bytes before start_ are consumed
    size_t scan_from_ = 0;  // no boundary starts before this offset of pending()
    // While the part at the head of pending() waits for more bytes, nothing is
    // searched twice. All are offsets of pending(), reset by consume():
    size_t header_start_ = 0;    // line ends after the boundary skipped up to here
    size_t header_scanned_ = 0;  // no header end starts before this
    size_t payload_start_ = 0;   // 0: the header block has not ended yet
    long long length_ = 0;       // its Content-Length, once it has ended
    size_t skip_scanned_ = 0;    // a skipped part has no next boundary before this
};

}  // namespace camaralumo
