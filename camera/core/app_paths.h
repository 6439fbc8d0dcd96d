#pragma once
// The program's folders: where the executable lives, resources beside it, and
// the per-user local data folder shared by both programs.
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "camera/text/utf8_path.h"  // path_from_utf8, path_to_utf8

namespace camaralumo {

// Folder of the running executable, absolute.
std::filesystem::path app_dir();

// app_dir() joined with the given parts; the disk is not consulted.
std::filesystem::path resource_path(std::initializer_list<std::filesystem::path> parts);

// <local application data>/Arvent/CamaraLumo, created with its parents.
// Throws std::filesystem::filesystem_error when it cannot be created.
std::filesystem::path local_data_dir();

// The file of that name in the program folder (the runtime's default INI).
std::filesystem::path config_path(const std::string& filename = "camera_config.ini");

// A leading "~" becomes the home folder; the result is absolute and normalised.
// Relative paths are taken from `base`, or from the working folder when empty.
std::filesystem::path absolute_normal(const std::filesystem::path& p,
                                      const std::filesystem::path& base = {});

}  // namespace camaralumo
