#pragma once
// Modules of a program: shared libraries beside it, loaded on first use, that
// hold the parts needing the image and window libraries (and through them a
// GUI toolkit, codecs and drivers) so that the program starts without them.
// A module calls back into the program that loaded it, so both sides must be
// built from the same tree: each module's one entry takes a version and
// answers 0 when it matches, or its own version.
#include <filesystem>
#include <stdexcept>
#include <string>

#include "camera/platform/dynamic_library.h"

namespace camaralumo {

// `variable` from the environment when set and not empty, else the module
// `dll_name` beside the running program (on this system in its shared-library
// form: "camaralumo_view.dll" is "libcamaralumo_view.so").
std::filesystem::path program_module_path(const char* variable, const char* dll_name);

// A loaded module and the address of its entry.
struct ProgramModule {
    platform::DynamicLibrary library;
    void* entry = nullptr;
};

// Loads `file` and finds `entry_name` in it. `what` names the module in the
// errors ("de la vista de cámara"): std::runtime_error with a text for the log
// when the file cannot be loaded or lacks the entry.
ProgramModule open_program_module(const std::filesystem::path& file, const char* entry_name,
                                  const std::string& what);

// The error for an entry that answered `answer` to this program's `version`.
std::runtime_error module_version_error(const std::filesystem::path& file, const std::string& what,
                                        int answer, int version);
// The error for an entry that accepted the version but handed back nothing.
std::runtime_error module_empty_error(const std::filesystem::path& file, const std::string& what,
                                      const std::string& missing);

}  // namespace camaralumo
