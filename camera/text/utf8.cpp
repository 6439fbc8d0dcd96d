#include "camera/text/utf8.h"

#include <cstdint>
#include <cstring>

namespace camaralumo {

namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Copies the valid stretches of `s`, handing each bad byte to `on_bad`.
template <class OnBad>
std::string filter_invalid(std::string_view s, OnBad on_bad) {
    std::string out;
    out.reserve(s.size());
    while (!s.empty()) {
        const size_t bad = utf8_error_offset(s);
        if (bad == std::string_view::npos) {
            out += s;
            break;
        }
        out += s.substr(0, bad);
        on_bad(out);
        s.remove_prefix(bad + 1);
    }
    return out;
}

}  // namespace

std::size_t utf8_error_offset(std::string_view s) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        // Runs of ASCII go 32 bytes, then eight bytes at a time.
        while (i + 32 <= n) {
            std::uint64_t w[4];
            std::memcpy(w, p + i, 32);
            if ((w[0] | w[1] | w[2] | w[3]) & kHighBits) break;
            i += 32;
        }
        while (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            if (w & kHighBits) break;
            i += 8;
        }
        if (i >= n) break;
        char32_t cp;
        const std::size_t len = utf8_decode(s, i, cp);
        if (len == 0) return i;
        i += len;
    }
    return std::string_view::npos;
}

std::string utf8_replace_invalid(std::string_view s) {
    return filter_invalid(s, [](std::string& out) { out += "\xEF\xBF\xBD"; });
}

std::string utf8_drop_invalid(std::string_view s) {
    return filter_invalid(s, [](std::string&) {});
}

std::string utf8_or_latin1(std::string_view bytes) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) utf8_append(out, static_cast<unsigned char>(c));
    return out;
}

std::u16string utf8_to_utf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp;
        const std::size_t len = utf8_decode(s, i, cp);
        if (len == 0) throw std::invalid_argument("el texto no es UTF-8 valido");
        i += len;
        if (cp < 0x10000) {
            out += static_cast<char16_t>(cp);
        } else {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        }
    }
    return out;
}

}  // namespace camaralumo
