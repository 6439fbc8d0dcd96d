#include "runtime/job/text_encoding.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "camera/text/utf8.h"

namespace camaralumo::job {
namespace {

// Windows-1252 bytes 80..9F; 0 where the code page defines nothing. The other
// bytes are the Unicode code points of the same number.
constexpr char32_t kHigh1252[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       // 88..8F
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,  // 98..9F
};

std::string hex_byte(unsigned char b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", b);
    return buf;
}

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// The first position at or after `i` holding a byte above 0x7F, eight bytes at
// a time; n when there is none.
std::size_t skip_ascii(const unsigned char* s, std::size_t n, std::size_t i) {
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s + i, 8);
        if (w & kHighBits) break;
    }
    while (i < n && s[i] < 0x80) ++i;
    return i;
}

}  // namespace

const char* encoding_name(JobEncoding e) {
    switch (e) {
        case JobEncoding::Utf8WithMark:
            return "UTF-8 con marca";
        case JobEncoding::Utf8:
            return "UTF-8";
        case JobEncoding::Windows1252:
            return "Windows-1252";
    }
    return "?";
}

std::string windows1252_to_utf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    // First pass: the exact size of the result, and the first undefined byte.
    std::size_t size = n;
    for (std::size_t i = skip_ascii(s, n, 0); i < n; i = skip_ascii(s, n, i + 1)) {
        const unsigned char b = s[i];  // above 0x7F
        const char32_t c = b >= 0xA0 ? b : kHigh1252[b - 0x80];
        if (c == 0) {
            throw JobDecodeError("el byte " + hex_byte(b) + " en la posicion " + std::to_string(i) +
                                 " no tiene significado en Windows-1252");
        }
        size += c < 0x800 ? 1 : 2;
    }
    // Second pass: runs of ASCII whole, the other bytes one by one.
    std::string out;
    out.reserve(size);
    std::size_t run = 0;
    for (std::size_t i = skip_ascii(s, n, 0); i < n; i = skip_ascii(s, n, i + 1)) {
        const unsigned char b = s[i];
        out.append(bytes.data() + run, i - run);
        utf8_append(out, b >= 0xA0 ? b : kHigh1252[b - 0x80]);
        run = i + 1;
    }
    out.append(bytes.data() + run, n - run);
    return out;
}

void utf8_to_windows1252_in_place(std::string& text) {
    auto* s = reinterpret_cast<unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t w = 0;  // where the next output byte goes; never past the input read
    std::size_t i = 0;
    while (i < n) {
        const std::size_t ascii_end = skip_ascii(s, n, i);
        if (ascii_end > i) {
            if (w != i) std::memmove(s + w, s + i, ascii_end - i);
            w += ascii_end - i;
            i = ascii_end;
            if (i >= n) break;
        }
        // Windows-1252 only holds characters below U+10000; a byte that is not
        // well-formed UTF-8 is refused like a missing character.
        char32_t cp = 0;
        const std::size_t len = utf8_decode(text, i, cp);
        if (len == 0) cp = 0;
        int byte = -1;
        if (cp >= 0xA0 && cp <= 0xFF) {
            byte = static_cast<int>(cp);
        } else if (cp != 0) {
            for (int k = 0; k < 32; ++k) {
                if (kHigh1252[k] == cp) byte = 0x80 + k;
            }
        }
        if (byte < 0) {
            throw JobDecodeError("el caracter en la posicion " + std::to_string(i) +
                                 " no existe en Windows-1252");
        }
        s[w++] = static_cast<unsigned char>(byte);
        i += len;
    }
    text.resize(w);
}

std::string utf8_to_windows1252(std::string_view text) {
    std::string out(text);
    utf8_to_windows1252_in_place(out);
    return out;
}

DecodedJob decode_job(std::string bytes) {
    DecodedJob job;
    if (std::string_view(bytes).starts_with(kUtf8Mark)) {
        const std::size_t bad = utf8_error_offset(std::string_view(bytes).substr(kUtf8Mark.size()));
        if (bad != std::string_view::npos) {
            throw JobDecodeError(
                "el archivo empieza con la marca UTF-8 pero no es UTF-8 valido (posicion " +
                std::to_string(bad + kUtf8Mark.size()) + ")");
        }
        job.encoding_ = JobEncoding::Utf8WithMark;
        job.start_ = kUtf8Mark.size();
        job.buffer_ = std::move(bytes);
    } else if (is_valid_utf8(bytes)) {
        job.encoding_ = JobEncoding::Utf8;
        job.buffer_ = std::move(bytes);
    } else {
        job.encoding_ = JobEncoding::Windows1252;
        job.buffer_ = windows1252_to_utf8(bytes);
    }
    return job;
}

std::string encode_job(std::span<const std::string_view> pieces, JobEncoding encoding) {
    std::size_t total = encoding == JobEncoding::Utf8WithMark ? kUtf8Mark.size() : 0;
    for (const auto p : pieces) total += p.size();
    std::string text;
    text.reserve(total);
    if (encoding == JobEncoding::Utf8WithMark) text.append(kUtf8Mark);
    for (const auto p : pieces) text.append(p);
    // Windows-1252 is never longer than its UTF-8 form: converted in the same buffer.
    if (encoding == JobEncoding::Windows1252) utf8_to_windows1252_in_place(text);
    return text;
}

}  // namespace camaralumo::job
