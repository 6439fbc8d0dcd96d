#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <mutex>
#include <string>

#include "camera/platform/threads.h"
#include "camera/platform/win32_text.h"

namespace camaralumo::platform {
namespace {

std::mutex handler_mutex;
std::function<void()> interrupt_handler;

// The system calls this on a thread of its own.
BOOL WINAPI on_console_event(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
    std::function<void()> handler;
    {
        std::lock_guard lock(handler_mutex);
        handler = interrupt_handler;
    }
    if (handler) handler();
    return TRUE;
}

}  // namespace

void set_current_thread_name(std::string_view name) {
    // SetThreadDescription exists from Windows 10 1607 on; look it up at run time.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) return;
    auto set = reinterpret_cast<SetDescription>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
    if (set != nullptr) set(GetCurrentThread(), widen(name).c_str());
}

void on_console_interrupt(std::function<void()> handler) {
    std::lock_guard lock(handler_mutex);
    const bool first = !interrupt_handler;
    interrupt_handler = std::move(handler);
    if (first) SetConsoleCtrlHandler(on_console_event, TRUE);
}

}  // namespace camaralumo::platform
