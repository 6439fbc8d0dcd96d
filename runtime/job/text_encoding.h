#pragma once
// The encodings a G-code job may come in, decided once per reading: UTF-8 with
// its byte-order mark, strict UTF-8, or Windows-1252. Text is UTF-8 in memory.
#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace camaralumo::job {

enum class JobEncoding { Utf8WithMark, Utf8, Windows1252 };

const char* encoding_name(JobEncoding e);

class JobDecodeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// Windows-1252 to UTF-8; the bytes 81, 8D, 8F, 90 and 9D have no meaning there
// and throw JobDecodeError.
std::string windows1252_to_utf8(std::string_view bytes);
// UTF-8 to Windows-1252; a character that Windows-1252 lacks throws JobDecodeError.
std::string utf8_to_windows1252(std::string_view text);
// The same in `text`'s own buffer (the result is never longer). On error `text`
// is left partly converted.
void utf8_to_windows1252_in_place(std::string& text);

class DecodedJob;
DecodedJob decode_job(std::string bytes);

// A job's text as read: always valid UTF-8 (the patterns rely on it), so it is
// made only by decode_job. The bytes, moved in, hold the text after the mark,
// re-encoded to UTF-8 first when they were Windows-1252.
class DecodedJob {
  public:
    DecodedJob() = default;
    JobEncoding encoding() const { return encoding_; }
    std::string_view text() const { return std::string_view(buffer_).substr(start_); }

  private:
    friend DecodedJob decode_job(std::string bytes);
    JobEncoding encoding_ = JobEncoding::Utf8;
    std::string buffer_;
    std::size_t start_ = 0;
};

// Decides the encoding and decodes. A file with the mark whose rest is not
// UTF-8, or a Windows-1252 file with an undefined byte, throws JobDecodeError.
DecodedJob decode_job(std::string bytes);

// The job's bytes from consecutive pieces of its text: the mark first for
// UTF-8 with mark, nothing translated.
std::string encode_job(std::span<const std::string_view> pieces, JobEncoding encoding);

}  // namespace camaralumo::job
