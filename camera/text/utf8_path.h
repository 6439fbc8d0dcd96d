#pragma once
// Paths and UTF-8 text: the one conversion of the tree, the same on every
// system (a Windows path is UTF-16 inside).
#include <filesystem>
#include <string>
#include <string_view>

namespace camaralumo {

std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& p);

}  // namespace camaralumo
