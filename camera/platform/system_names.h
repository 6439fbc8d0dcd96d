#pragma once
// File names and places that differ between Windows and the other systems.
#include <filesystem>
#include <string>
#include <string_view>

namespace camaralumo::platform {

// "CncBridgeX86" -> "CncBridgeX86.exe" on Windows, unchanged elsewhere.
std::string executable_file_name(std::string_view stem);

// A Windows DLL name and its counterpart here: "cncapi64.dll" ->
// "libcncapi64.so" elsewhere, unchanged on Windows.
std::string library_file_name(std::string_view dll_name);

// Where software installations are found by name: "C:\" on Windows, /opt here.
std::filesystem::path software_install_root();

// Separator of folder lists in environment variables: ';' on Windows, ':' here.
char path_list_separator();

}  // namespace camaralumo::platform
