#pragma once
// Shared libraries loaded at run time: LoadLibraryExW/GetProcAddress on
// Windows, dlopen/dlsym elsewhere. Libraries are loaded by absolute path only:
// never by bare name and never from the working folder, where anyone who can
// drop a file would run code inside the program.
#include <filesystem>
#include <stdexcept>
#include <string>

namespace camaralumo::platform {

// The loader refused a library; what() is the loader's own explanation.
class DynamicLibraryError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class DynamicLibrary {
  public:
    // Loads the library at the absolute `path` (from a root: on Windows also
    // "\\dir\\x.dll" on the current drive); its own folder is searched for the
    // libraries it depends on, for this load only. A relative path is refused.
    // Throws DynamicLibraryError with the loader's error text.
    static DynamicLibrary load(const std::filesystem::path& path);

    DynamicLibrary() = default;
    ~DynamicLibrary();
    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Address of an exported symbol, nullptr when the library does not export it.
    void* symbol(const char* name) const;
    bool loaded() const { return handle_ != nullptr; }
    const std::filesystem::path& path() const { return path_; }

  private:
    void* handle_ = nullptr;
    std::filesystem::path path_;
};

// First thing in every program: the process's library search leaves the
// working folder and PATH out (Windows SetDefaultDllDirectories: the system
// folder, the program's folder and added folders). The loader here never
// searches the working folder for a path: nothing to change, false.
bool restrict_library_search();

// Adds a folder to the process's search for libraries loaded later (Windows
// AddDllDirectory; the entry stays for the life of the process). The loader here
// takes no such entries after start-up: false, nothing changed.
bool add_library_search_directory(const std::filesystem::path& folder);

}  // namespace camaralumo::platform
