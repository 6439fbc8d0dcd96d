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
    const std::filesystem::path absolute = std::filesystem::absolute(path);
    // The library's own folder joins the search for the DLLs it depends on. The
    // entry stays while the library is kept (the life of the process); a folder
    // whose library did not load leaves the search again.
    DLL_DIRECTORY_COOKIE cookie = AddDllDirectory(absolute.parent_path().c_str());
    HMODULE handle =
        LoadLibraryExW(absolute.c_str(), nullptr,
                       LOAD_LIBRARY_SEARCH_DEFAULT_DIRS | LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR);
    if (handle == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) {
        // Systems without the search flags: the plain loader.
        handle = LoadLibraryW(absolute.c_str());
    }
    if (handle == nullptr) {
        const DWORD err = GetLastError();
        if (cookie != nullptr) RemoveDllDirectory(cookie);
        // Named like the POSIX loader's text, which begins with the file.
        throw DynamicLibraryError(narrow(path.wstring()) + ": " + error_text(err));
    }
    DynamicLibrary lib;
    lib.handle_ = handle;
    lib.path_ = path;
    return lib;
}

DynamicLibrary DynamicLibrary::load_by_name(const std::string& file_name) {
    const std::wstring wide = std::filesystem::path(file_name).wstring();
    if (wide.find_first_of(L"\\/") != std::wstring::npos)
        throw DynamicLibraryError(file_name + ": no es un nombre de biblioteca");
    // The standard search order (program folder, system folders, PATH) plus the
    // folders added with AddDllDirectory.
    HMODULE handle = LoadLibraryExW(wide.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (handle == nullptr) handle = LoadLibraryW(wide.c_str());
    if (handle == nullptr) throw DynamicLibraryError(error_text(GetLastError()));
    DynamicLibrary lib;
    lib.handle_ = handle;
    lib.path_ = file_name;
    return lib;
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
