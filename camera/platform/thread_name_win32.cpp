#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/thread_name.h"
#include "platform/win32_text.h"

namespace camaralumo::platform {

void set_current_thread_name(const std::string& name) {
    // SetThreadDescription exists from Windows 10 1607 on; look it up so that
    // older systems still run.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) return;
    auto fn = reinterpret_cast<SetDescription>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
    if (fn != nullptr) fn(GetCurrentThread(), widen(name).c_str());
}

}  // namespace camaralumo::platform
