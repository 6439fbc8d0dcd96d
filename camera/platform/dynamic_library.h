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

}  // namespace camaralumo::platform
