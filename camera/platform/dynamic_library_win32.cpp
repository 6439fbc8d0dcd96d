#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <utility>

#include "camera/platform/dynamic_library.h"
#include "camera/platform/win32_error.h"
#include "camera/platform/win32_text.h"

namespace camaralumo::platform {

DynamicLibrary DynamicLibrary::load(const std::filesystem::path& path) {
    // From a root ("C:\\dir", "\\\\server\\share", "\\dir" on the current drive):
    // never a name that the working folder or a search would complete.
    if (!path.has_root_directory()) {
        throw DynamicLibraryError(narrow(path.wstring()) +
                                  ": la ruta de una biblioteca debe ser absoluta");
    }
    // The library's own folder is searched for the DLLs it depends on during
    // this load only (LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR), beside the default
    // folders: the program's, the system's and the added ones. Never the
    // working folder or PATH.
    HMODULE handle = LoadLibraryExW(
        path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS | LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR);
    if (handle == nullptr) {
        // Named like the POSIX loader's text, which begins with the file.
        throw DynamicLibraryError(narrow(path.wstring()) + ": " + error_text(GetLastError()));
    }
    DynamicLibrary lib;
    lib.handle_ = handle;
    lib.path_ = path;
    return lib;
}

bool restrict_library_search() {
    // SetDefaultDllDirectories (Windows 8, or 7 with KB2533623): every later
    // load, ours and the libraries' own, searches only these.
    return SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 |
                                    LOAD_LIBRARY_SEARCH_APPLICATION_DIR |
                                    LOAD_LIBRARY_SEARCH_USER_DIRS) != FALSE;
}

bool add_library_search_directory(const std::filesystem::path& folder) {
    return AddDllDirectory(std::filesystem::absolute(folder).c_str()) != nullptr;
}

DynamicLibrary::~DynamicLibrary() {
    if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
        handle_ = std::exchange(other.handle_, nullptr);
        path_ = std::move(other.path_);
    }
    return *this;
}

void* DynamicLibrary::symbol(const char* name) const {
    if (handle_ == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

}  // namespace camaralumo::platform
