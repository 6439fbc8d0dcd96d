#pragma once
// Modules of a program: shared libraries beside it, loaded on first use, that
// hold the parts needing the image and window libraries (and through them a
// GUI toolkit, codecs and drivers) so that the program starts without them.
// A module calls back into the program that loaded it, so both sides must come
// from the same build: the program reads the module's identity
// (module_identity.h) before it calls anything in it. A module that is refused
// is not loaded again until its file changes: its start-up code would run
// again at every attempt.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "camera/platform/dynamic_library.h"

namespace camaralumo {

// `variable` from the environment when set and not empty, else the module
// `dll_name` beside the running program (on this system in its shared-library
// form: "camaralumo_view.dll" is "libcamaralumo_view.so"). The variable must
// name the file by its absolute path; the loader refuses any other.
std::filesystem::path program_module_path(const char* variable, const char* dll_name);

// A loaded module and the address of its entry.
struct ProgramModule {
    platform::DynamicLibrary library;
    void* entry = nullptr;
};

// Loads `file`, compares its identity with `identity` (this program's) and
// finds `entry_name` in it. `what` names the module in the errors ("de la
// vista de cámara"): std::runtime_error with a text for the log when the file
// cannot be loaded, is of another build or lacks the entry. A module refused
// for its identity or entry is refused again, without loading it, while its
// file keeps its size and time.
ProgramModule open_program_module(const std::filesystem::path& file, const char* entry_name,
                                  std::string_view identity, const std::string& what);

// Refuses the loaded module `file` for `error` (its entry answered wrongly):
// later opens refuse it without loading it while the file stays as it is.
// Gives the error to throw.
std::runtime_error refuse_program_module(const std::filesystem::path& file,
                                         std::runtime_error error);

// The error for an entry that answered `answer` to this program's `version`.
std::runtime_error module_version_error(const std::filesystem::path& file, const std::string& what,
                                        int answer, int version);
// The error for an entry that accepted the version but handed back nothing.
std::runtime_error module_empty_error(const std::filesystem::path& file, const std::string& what,
                                      const std::string& missing);

}  // namespace camaralumo
