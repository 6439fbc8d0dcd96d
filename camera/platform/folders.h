#pragma once
// Where things live on this machine: the running executable, the user's home
// and the base of the per-user local application data.
#include <filesystem>
#include <optional>
#include <string>

namespace camaralumo::platform {

// Absolute path of the running executable.
std::filesystem::path executable_path();

// The user's home folder; empty when it cannot be told.
std::filesystem::path home_dir();

// Base folder for per-user local application data, before "Arvent/CamaraLumo":
// Windows: %LOCALAPPDATA%, else <home>\AppData\Local.
// Linux: $LOCALAPPDATA, else $XDG_DATA_HOME, else ~/.local/share.
std::filesystem::path local_appdata_base();

}  // namespace camaralumo::platform
