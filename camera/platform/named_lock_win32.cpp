#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "camera/platform/named_lock.h"
#include "camera/platform/win32_text.h"

namespace camaralumo::platform {

std::filesystem::path runtime_lock_dir() {
    return {};
}

std::optional<std::filesystem::path> existing_runtime_lock_dir() {
    return std::nullopt;
}

std::filesystem::path lock_file_for(std::string_view) {
    return {};
}

LockResult NamedLock::try_lock(std::string* error) {
    if (held()) return LockResult::Acquired;
    HANDLE h = CreateMutexW(nullptr, FALSE, widen(name_).c_str());
    if (h == nullptr) {
        if (error) *error = "CreateMutexW fallo (" + std::to_string(GetLastError()) + ")";
        return LockResult::Failed;
    }
    const DWORD r = WaitForSingleObject(h, 0);
    if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) {  // abandoned: the holder died
        handle_ = h;
        return LockResult::Acquired;
    }
    CloseHandle(h);
    if (r == WAIT_TIMEOUT) return LockResult::Busy;
    if (error) *error = "WaitForSingleObject fallo (" + std::to_string(GetLastError()) + ")";
    return LockResult::Failed;
}

void NamedLock::unlock() {
    if (!held()) return;
    ReleaseMutex(static_cast<HANDLE>(handle_));
    CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = kNoHandle;
}

}  // namespace camaralumo::platform
