#include "platform/thread_name.h"
#include "platform/win32_text.h"

namespace camaralumo::platform {

void set_current_thread_name(const std::string& name) {
    // SetThreadDescription exists from Windows 10 1607 on; look it up so that
    // older systems simply go without thread names.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) return;
    auto set_description = reinterpret_cast<SetDescription>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
    if (set_description != nullptr) set_description(GetCurrentThread(), widen(name).c_str());
}

}  // namespace camaralumo::platform
