#pragma once
// Shared libraries loaded at run time: LoadLibrary/GetProcAddress on Windows,
// dlopen/dlsym elsewhere.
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
    // Loads the library at `path`; its own folder is searched for the libraries it
    // depends on. Throws DynamicLibraryError with the loader's error text.
    static DynamicLibrary load(const std::filesystem::path& path);
    // Loads a library by its file name alone through the system's own search
    // (PATH and the added directories on Windows, the loader's paths here).
    static DynamicLibrary load_by_name(const std::string& file_name);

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

// Adds a folder to the process's search for libraries loaded later (Windows
// AddDllDirectory; the entry stays for the life of the process). The loader here
// takes no such entries after start-up: false, nothing changed.
bool add_library_search_directory(const std::filesystem::path& folder);

}  // namespace camaralumo::platform
