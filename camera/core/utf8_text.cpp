#include "camera/core/utf8_text.h"

#include "camera/core/ini_document.h"

namespace camaralumo {

namespace {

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

std::string utf8_replace_invalid(std::string_view s) {
    return filter_invalid(s, [](std::string& out) { out += "\xEF\xBF\xBD"; });
}

std::string utf8_drop_invalid(std::string_view s) {
    return filter_invalid(s, [](std::string&) {});
}

std::u16string utf8_to_utf16(std::string_view s) {
    if (utf8_error_offset(s) != std::string_view::npos)
        throw std::invalid_argument("el texto no es UTF-8 valido");
    std::u16string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1Fu) : len == 3 ? (c & 0x0Fu) : (c & 0x07u);
        for (size_t k = 1; k < len; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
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
