#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

#include "camera/platform/single_instance.h"
#include "camera/platform/win32_text.h"

namespace camaralumo::platform {

SingleInstanceMutex::Result SingleInstanceMutex::acquire(std::string_view name) {
    release();
    HANDLE h = CreateMutexW(nullptr, FALSE, widen("Global\\" + std::string(name)).c_str());
    if (h == nullptr)  // e.g. no right to create global objects
        h = CreateMutexW(nullptr, FALSE, widen("Local\\" + std::string(name)).c_str());
    if (h == nullptr) return Result::Unavailable;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(h);
        return Result::AlreadyExists;
    }
    handle_ = h;
    return Result::Held;
}

void SingleInstanceMutex::release() {
    if (handle_ == nullptr) return;
    CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
}

bool SingleInstanceMutex::held() const {
    return handle_ != nullptr;
}

}  // namespace camaralumo::platform
