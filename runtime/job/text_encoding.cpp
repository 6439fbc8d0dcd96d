#include "runtime/job/text_encoding.h"

#include <cstdio>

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
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            out += static_cast<char>(b);
            continue;
        }
        const char32_t c = b >= 0xA0 ? b : kHigh1252[b - 0x80];
        if (c == 0) {
            throw JobDecodeError("el byte " + hex_byte(b) + " en la posicion " + std::to_string(i) +
                                 " no tiene significado en Windows-1252");
        }
        utf8_append(out, c);
    }
    return out;
}

std::string utf8_to_windows1252(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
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
        out += static_cast<char>(byte);
        i += len;
    }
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
    if (encoding == JobEncoding::Windows1252) return utf8_to_windows1252(text);
    return text;
}

}  // namespace camaralumo::job
