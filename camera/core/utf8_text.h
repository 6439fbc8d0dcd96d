#pragma once
// Decoding text that should be UTF-8 but may not be, and UTF-16 for wide calls.
#include <stdexcept>
#include <string>
#include <string_view>

namespace camaralumo {

// Each byte that breaks UTF-8 becomes U+FFFD (the replacement character).
std::string utf8_replace_invalid(std::string_view s);

// Bytes that break UTF-8 are left out.
std::string utf8_drop_invalid(std::string_view s);

// UTF-16 form of UTF-8 text; throws std::invalid_argument when `s` is not UTF-8.
std::u16string utf8_to_utf16(std::string_view s);

}  // namespace camaralumo
