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

// Narrow text from a library of the system (8-bit, in no stated encoding) as
// UTF-8: UTF-8 stays as it is; other bytes are read in the system's narrow
// code page (the ANSI code page on Windows; here, where that is UTF-8, the
// bytes that break it become the replacement character).
std::string narrow_system_text_to_utf8(std::string_view bytes);

}  // namespace camaralumo::platform
