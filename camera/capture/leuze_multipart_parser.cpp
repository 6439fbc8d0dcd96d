#include "camera/capture/leuze_multipart_parser.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "camera/text/ascii_text.h"

namespace camaralumo {

namespace {

constexpr size_t npos = std::string_view::npos;

std::string trim_latin1(std::string_view s) {
    // Latin-1 blanks: space, tab and the other ASCII white space, and NBSP.
    auto blank = [](unsigned char c) {
        return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == 0xA0 || c == '\r' ||
               c == '\n';
    };
    size_t first = 0, last = s.size();
    while (first < last && blank(static_cast<unsigned char>(s[first]))) ++first;
    while (last > first && blank(static_cast<unsigned char>(s[last - 1]))) --last;
    return std::string(s.substr(first, last - first));
}

// Content-Length of a header block (CR removed, split at LF); a later line of
// the same name replaces an earlier one; missing or not a number gives 0.
long long content_length(std::string_view block) {
    std::string_view value;
    bool found = false;
    size_t pos = 0;
    while (pos <= block.size()) {
        size_t eol = block.find('\n', pos);
        std::string_view line = block.substr(pos, eol == npos ? npos : eol - pos);
        size_t colon = line.find(':');
        if (colon != npos) {
            std::string name = ascii_lower(trim_latin1(line.substr(0, colon)));
            if (name == "content-length") {
                value = line.substr(colon + 1);
                found = true;
            }
        }
        if (eol == npos) break;
        pos = eol + 1;
    }
    if (!found) return 0;
    std::string text = trim_latin1(value);
    std::string digits;
    for (char c : text)
        if (c != '\r') digits += c;
    // A decimal number: optional sign and digits, nothing else.
    long long n = 0;
    const char* begin = digits.data();
    const char* end = begin + digits.size();
    if (begin != end && *begin == '+') ++begin;
    if (begin == end) return 0;
    auto [ptr, ec] = std::from_chars(begin, end, n);
    if (ec != std::errc() || ptr != end) return 0;
    return n;
}

bool is_jpeg(std::string_view payload) {
    return payload.size() >= 4 && static_cast<unsigned char>(payload[0]) == 0xFF &&
           static_cast<unsigned char>(payload[1]) == 0xD8 &&
           static_cast<unsigned char>(payload[payload.size() - 2]) == 0xFF &&
           static_cast<unsigned char>(payload[payload.size() - 1]) == 0xD9;
}

}  // namespace

LeuzeMultipartParser::LeuzeMultipartParser(std::string boundary, size_t max_frame_bytes)
    : boundary_(std::move(boundary)),
      max_frame_bytes_(std::max(max_frame_bytes, kMinMaxFrameBytes)) {
    if (boundary_.empty())
        throw std::invalid_argument("El separador TCP de Leuze no puede estar vacio");
}

void LeuzeMultipartParser::clear() {
    buffer_.clear();
    start_ = 0;
    scan_from_ = 0;
    header_start_ = 0;
    header_scanned_ = 0;
    payload_start_ = 0;
    length_ = 0;
    skip_scanned_ = 0;
}

std::string_view LeuzeMultipartParser::pending() const {
    return std::string_view(buffer_).substr(start_);
}

void LeuzeMultipartParser::consume(size_t n) {
    start_ += n;
    scan_from_ = 0;
    header_start_ = 0;
    header_scanned_ = 0;
    payload_start_ = 0;
    length_ = 0;
    skip_scanned_ = 0;
    // Compact once the consumed part dominates, so appends stay cheap.
    if (start_ > 65536 && start_ > buffer_.size() / 2) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
}

size_t LeuzeMultipartParser::find(std::string_view needle, size_t from) const {
    return pending().find(needle, from);
}

std::vector<std::string> LeuzeMultipartParser::feed(std::string_view data) {
    buffer_.append(data.data(), data.size());
    std::vector<std::string> out;
    const size_t blen = boundary_.size();

    for (;;) {
        // 1. The next boundary; without one keep at most the bytes that may
        //    hold the start of a boundary split between two receives.
        size_t at = find(boundary_, scan_from_);
        if (at == npos) {
            size_t size = pending().size();
            if (size > max_frame_bytes_) {
                consume(size - (blen - 1));
            }
            scan_from_ = pending().size() >= blen - 1 ? pending().size() - (blen - 1) : 0;
            break;
        }
        // 2. Drop what precedes it (scan_from_ is reset by consume).
        if (at > 0) consume(at);
        std::string_view rest = pending();

        // 3. The header block ends at the first CR LF CR LF or LF LF. Bytes
        //    searched by an earlier call are not searched again (but for the
        //    last three, where an end may have been cut).
        if (payload_start_ == 0) {
            size_t header_start = std::max(header_start_, blen);
            while (header_start < rest.size() &&
                   (rest[header_start] == '\r' || rest[header_start] == '\n'))
                ++header_start;
            header_start_ = header_start;
            const size_t header_from =
                std::max(header_start, header_scanned_ > 3 ? header_scanned_ - 3 : 0);
            size_t crlf = rest.find("\r\n\r\n", header_from);
            // An LF LF that comes first must lie before the CR LF CR LF; looking only
            // there keeps the search out of a large payload.
            size_t lflf = rest.substr(0, crlf).find("\n\n", header_from);
            if (crlf == npos && lflf == npos) {
                // Headers cannot be this long: give up on this part so a stream of
                // garbage after a boundary cannot grow the buffer without bound.
                if (rest.size() > max_frame_bytes_) {
                    consume(blen);
                    continue;
                }
                header_scanned_ = rest.size();
                break;
            }
            size_t header_end;
            if (crlf != npos && (lflf == npos || crlf < lflf)) {
                header_end = crlf;
                payload_start_ = crlf + 4;
            } else {
                header_end = lflf;
                payload_start_ = lflf + 2;
            }
            // 4, 5. Header lines without CR; only Content-Length matters.
            std::string block;
            for (char c : rest.substr(header_start, header_end - header_start))
                if (c != '\r') block += c;
            length_ = content_length(block);
        }
        const size_t payload_start = payload_start_;
        const long long length = length_;

        // 6. A part of unusable length is skipped up to the next boundary.
        if (length <= 0 || static_cast<unsigned long long>(length) > max_frame_bytes_) {
            const size_t skip_from =
                std::max(payload_start, skip_scanned_ >= blen ? skip_scanned_ - (blen - 1) : 0);
            size_t next = find(boundary_, skip_from);
            if (next == npos) {
                if (rest.size() > max_frame_bytes_ + payload_start) {
                    consume(blen);  // too long to still be waiting for: drop the part
                    continue;
                }
                skip_scanned_ = rest.size();
                break;
            }
            consume(next);
            continue;
        }

        // 7. Wait for the whole payload.
        auto n = static_cast<size_t>(length);
        if (rest.size() - payload_start < n) break;

        // 8. Take it; only a payload framed as JPEG is handed out.
        std::string_view payload = rest.substr(payload_start, n);
        if (is_jpeg(payload)) out.emplace_back(payload);
        consume(payload_start + n);
    }
    return out;
}

}  // namespace camaralumo
