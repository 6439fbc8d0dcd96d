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

size_t LeuzeMultipartParser::ClearSpan::skip(size_t at) const {
    return from <= at && at < to ? to : at;
}

void LeuzeMultipartParser::ClearSpan::add(size_t a, size_t b) {
    if (b <= a) return;
    if (from <= a && a <= to) {
        to = std::max(to, b);
    } else if (b > to) {
        // One span is kept: the one that reaches further, as searches move on.
        from = a;
        to = b;
    }
}

void LeuzeMultipartParser::ClearSpan::shift(size_t n) {
    from = from > n ? from - n : 0;
    to = to > n ? to - n : 0;
}

void LeuzeMultipartParser::clear() {
    buffer_.clear();
    start_ = 0;
    header_start_ = 0;
    payload_start_ = 0;
    length_ = 0;
    no_boundary_ = {};
    no_header_end_ = {};
}

std::string_view LeuzeMultipartParser::pending() const {
    return std::string_view(buffer_).substr(start_);
}

void LeuzeMultipartParser::consume(size_t n) {
    start_ += n;
    header_start_ = 0;
    payload_start_ = 0;
    length_ = 0;
    // What the bytes hold does not depend on the part they belong to.
    no_boundary_.shift(n);
    no_header_end_.shift(n);
    // Compact once the consumed part dominates, so appends stay cheap.
    if (start_ > 65536 && start_ > buffer_.size() / 2) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
}

size_t LeuzeMultipartParser::find_boundary(size_t from) {
    const std::string_view p = pending();
    const size_t start = no_boundary_.skip(from);
    const size_t at = p.find(boundary_, start);
    const size_t end = at == npos ? p.size() : at + boundary_.size();
    if (end > start) searched_bytes_ += end - start;
    // Without a match, the last (boundary length - 1) bytes may start one
    // that the next receive completes.
    const size_t cut = boundary_.size() - 1;
    no_boundary_.add(from, at != npos ? at : (p.size() > cut ? p.size() - cut : 0));
    return at;
}

size_t LeuzeMultipartParser::find_header_end(std::string_view block, size_t from) {
    const size_t start = no_header_end_.skip(from);
    // One pass over the line feeds: each may start an LF LF or be the first
    // LF of a CR LF CR LF (looking for the two separately would search up to
    // the next part's CR LF CR LF for every part whose headers end in LF LF).
    size_t found = npos;
    size_t end = block.size();
    for (size_t lf = block.find('\n', start); lf != npos; lf = block.find('\n', lf + 1)) {
        if (lf + 1 < block.size() && block[lf + 1] == '\n') {
            found = lf;
            end = lf + 2;
            break;
        }
        if (lf > start && block[lf - 1] == '\r' && lf + 2 < block.size() && block[lf + 1] == '\r' &&
            block[lf + 2] == '\n') {
            found = lf - 1;
            end = lf + 3;
            break;
        }
    }
    if (end > start) searched_bytes_ += end - start;
    // Without a match, an end may start in the last three bytes and be cut.
    no_header_end_.add(from, found != npos ? found : (block.size() > 3 ? block.size() - 3 : 0));
    return found;
}

std::vector<std::string> LeuzeMultipartParser::feed(std::string_view data) {
    buffer_.append(data.data(), data.size());
    std::vector<std::string> out;
    const size_t blen = boundary_.size();

    for (;;) {
        // 1. The next boundary; without one keep at most the bytes that may
        //    hold the start of a boundary split between two receives.
        size_t at = find_boundary(0);
        if (at == npos) {
            size_t size = pending().size();
            if (size > max_frame_bytes_) consume(size - (blen - 1));
            break;
        }
        // 2. Drop what precedes it.
        if (at > 0) consume(at);
        std::string_view rest = pending();

        // 3. The header block ends at the first CR LF CR LF or LF LF, looked
        //    for only within kMaxHeaderBytes after the boundary.
        if (payload_start_ == 0) {
            const std::string_view window =
                rest.substr(0, std::min(rest.size(), blen + kMaxHeaderBytes));
            size_t header_start = std::max(header_start_, blen);
            while (header_start < window.size() &&
                   (window[header_start] == '\r' || window[header_start] == '\n')) {
                ++header_start;
                ++searched_bytes_;
            }
            header_start_ = header_start;
            const size_t header_end = find_header_end(window, header_start);
            if (header_end == npos) {
                if (window.size() < blen + kMaxHeaderBytes) break;  // wait for more
                // Headers cannot be this long: skip the part up to the next
                // boundary, which may lie inside this block (a peer sending
                // boundaries without an empty line).
                payload_start_ = blen;
                length_ = 0;
            } else {
                payload_start_ = header_end + (window[header_end] == '\r' ? 4 : 2);
                // 4, 5. Header lines without CR; only Content-Length matters.
                std::string block;
                for (char c : rest.substr(header_start, header_end - header_start))
                    if (c != '\r') block += c;
                length_ = content_length(block);
            }
        }
        const size_t payload_start = payload_start_;
        const long long length = length_;

        // 6. A part of unusable length is skipped up to the next boundary.
        if (length <= 0 || static_cast<unsigned long long>(length) > max_frame_bytes_) {
            size_t next = find_boundary(payload_start);
            if (next == npos) {
                if (rest.size() > max_frame_bytes_ + payload_start) {
                    consume(blen);  // too long to still be waiting for: drop the part
                    continue;
                }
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
