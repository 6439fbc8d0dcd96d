#pragma once
// UTF-8: the one decoder of the tree (well-formed only: no overlong forms,
// surrogates or code points above U+10FFFF), the validator built on it, and
// conversions of text that should be UTF-8 but may not be.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace camaralumo {

// Decodes the character that starts at s[i] (i < s.size()): its length in
// bytes (1 to 4) with its code point in `cp`, or 0 when the bytes there are
// not a well-formed character.
inline std::size_t utf8_decode(std::string_view s, std::size_t i, char32_t& cp) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
    const std::size_t left = s.size() - i;
    const unsigned char c = p[0];
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0Fu;
        if (c == 0xE0) lo = 0xA0;  // overlong
        if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07u;
        if (c == 0xF0) lo = 0x90;  // overlong
        if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        return 0;  // continuation byte, overlong lead (C0, C1) or F5..FF
    }
    if (left < len || p[1] < lo || p[1] > hi) return 0;
    cp = (cp << 6) | (p[1] & 0x3Fu);
    for (std::size_t k = 2; k < len; ++k) {
        if ((p[k] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[k] & 0x3Fu);
    }
    return len;
}

// Appends the UTF-8 form of a code point (at most U+10FFFF, not a surrogate).
inline void utf8_append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Offset of the first byte that breaks UTF-8, or npos when the text is valid.
// Runs of ASCII are skipped several bytes at a time.
std::size_t utf8_error_offset(std::string_view s) noexcept;

// True when `s` is well-formed UTF-8.
inline bool is_valid_utf8(std::string_view s) noexcept {
    return utf8_error_offset(s) == std::string_view::npos;
}

// Each byte that breaks UTF-8 becomes U+FFFD (the replacement character).
std::string utf8_replace_invalid(std::string_view s);

// Bytes that break UTF-8 are left out.
std::string utf8_drop_invalid(std::string_view s);

// Text of unknown encoding as UTF-8: without a leading byte-order mark, kept
// as it is when it is well-formed UTF-8, otherwise read as ISO 8859-1 (every
// byte one character), the default character set of QR codes.
std::string utf8_or_latin1(std::string_view bytes);

// UTF-16 form of UTF-8 text; throws std::invalid_argument when `s` is not UTF-8.
std::u16string utf8_to_utf16(std::string_view s);

}  // namespace camaralumo
