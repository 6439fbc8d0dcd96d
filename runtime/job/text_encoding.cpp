#include "runtime/job/text_encoding.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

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

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string hex_byte(unsigned char b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", b);
    return buf;
}

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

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

bool is_strict_utf8(std::string_view bytes, std::size_t* error_at) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        // Runs of ASCII go 32 bytes, then eight bytes at a time.
        while (i + 32 <= n) {
            std::uint64_t w[4];
            std::memcpy(w, s + i, 32);
            if ((w[0] | w[1] | w[2] | w[3]) & kHighBits) break;
            i += 32;
        }
        while (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, s + i, 8);
            if (w & kHighBits) break;
            i += 8;
        }
        if (i >= n) break;
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;  // overlong
            if (c == 0xED) hi = 0x9F;  // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;  // overlong
            if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
        } else {
            if (error_at) *error_at = i;
            return false;
        }
        if (i + len > n || s[i + 1] < lo || s[i + 1] > hi) {
            if (error_at) *error_at = i;
            return false;
        }
        for (std::size_t k = 2; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) {
                if (error_at) *error_at = i;
                return false;
            }
        }
        i += len;
    }
    return true;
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
        append_utf8(out, c);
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
        // Windows-1252 only holds characters below U+10000: two- and three-byte forms.
        char32_t cp = 0;
        std::size_t len = 0;
        if ((c & 0xE0) == 0xC0 && i + 1 < text.size()) {
            cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
            len = 2;
        } else if ((c & 0xF0) == 0xE0 && i + 2 < text.size()) {
            cp = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
            len = 3;
        }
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
    std::size_t bad = 0;
    if (std::string_view(bytes).starts_with(kUtf8Mark)) {
        if (!is_strict_utf8(std::string_view(bytes).substr(kUtf8Mark.size()), &bad)) {
            throw JobDecodeError(
                "el archivo empieza con la marca UTF-8 pero no es UTF-8 valido (posicion " +
                std::to_string(bad + kUtf8Mark.size()) + ")");
        }
        job.encoding_ = JobEncoding::Utf8WithMark;
        job.start_ = kUtf8Mark.size();
        job.buffer_ = std::move(bytes);
    } else if (is_strict_utf8(bytes)) {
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
