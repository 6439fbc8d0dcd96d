#pragma once
// Small text helpers for names, keys and values that are compared without
// regard to ASCII case or surrounding blanks.
#include <string>
#include <string_view>

namespace camaralumo {

// Lower-cases ASCII letters; other bytes are kept.
std::string ascii_lower(std::string_view s);
// Strips blanks (space, tab, CR, LF, VT, FF) at both ends.
std::string_view trim(std::string_view s);

}  // namespace camaralumo
