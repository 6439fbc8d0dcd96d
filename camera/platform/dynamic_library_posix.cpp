#include <dlfcn.h>

#include <utility>

#include "camera/platform/dynamic_library.h"

namespace camaralumo::platform {

DynamicLibrary DynamicLibrary::load(const std::filesystem::path& path) {
    if (!path.is_absolute())
        throw DynamicLibraryError(path.string() + ": la ruta de una biblioteca debe ser absoluta");
    dlerror();
    // RTLD_LOCAL keeps the library's names out of the global namespace, so that
    // two copies of one library stay apart. Its own RUNPATH finds its folder.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* err = dlerror();
        throw DynamicLibraryError(err != nullptr ? err : "dlopen fallo");
    }
    DynamicLibrary lib;
    lib.handle_ = handle;
    lib.path_ = path;
    return lib;
}

bool restrict_library_search() {
    return false;
}

bool add_library_search_directory(const std::filesystem::path&) {
    return false;
}

DynamicLibrary::~DynamicLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr) dlclose(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
        path_ = std::move(other.path_);
    }
    return *this;
}

void* DynamicLibrary::symbol(const char* name) const {
    return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

}  // namespace camaralumo::platform
