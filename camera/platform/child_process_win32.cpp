#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "camera/platform/child_process.h"
#include "camera/platform/command_line_text.h"
#include "camera/platform/win32_error.h"

namespace camaralumo::platform {

namespace {

void close_handle(HANDLE& h) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
}

[[noreturn]] void fail(const std::string& what, DWORD code) {
    throw ChildProcessError(what + ": " + error_text(code));
}

}  // namespace

struct ChildProcess::Handles {
    HANDLE process = nullptr;
    HANDLE in_write = nullptr;
    HANDLE out_read = nullptr;
    std::mutex status_mutex;
};

ChildProcess::ChildProcess(std::unique_ptr<Handles> handles, int pid)
    : handles_(std::move(handles)), pid_(pid) {}

std::shared_ptr<ChildProcess> ChildProcess::spawn(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) throw ChildProcessError("no hay programa que iniciar");
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE in_read = nullptr, in_write = nullptr, out_read = nullptr, out_write = nullptr;
    HANDLE null_device = nullptr;
    auto close_all = [&] {
        close_handle(in_read);
        close_handle(in_write);
        close_handle(out_read);
        close_handle(out_write);
        close_handle(null_device);
    };
    if (!CreatePipe(&in_read, &in_write, &inheritable, 0) ||
        !CreatePipe(&out_read, &out_write, &inheritable, 0)) {
        const DWORD code = GetLastError();
        close_all();
        fail("CreatePipe", code);
    }
    // Only the child's ends are inherited.
    SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    null_device = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &inheritable, OPEN_EXISTING, 0, nullptr);
    if (null_device == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        null_device = nullptr;
        close_all();
        fail("NUL", code);
    }

    // Restrict inheritance to these three handles, so that children started at the
    // same time by other threads do not keep each other's pipes open.
    SIZE_T list_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::vector<char> list_buffer(list_size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_buffer.data());
    HANDLE inherited[3] = {in_read, out_write, null_device};
    if (!InitializeProcThreadAttributeList(list, 1, 0, &list_size)) {
        const DWORD code = GetLastError();
        close_all();
        fail("InitializeProcThreadAttributeList", code);
    }
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof(inherited), nullptr, nullptr)) {
        const DWORD code = GetLastError();
        DeleteProcThreadAttributeList(list);
        close_all();
        fail("UpdateProcThreadAttribute", code);
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = in_read;
    startup.StartupInfo.hStdOutput = out_write;
    startup.StartupInfo.hStdError = null_device;
    startup.lpAttributeList = list;

    const std::wstring application = widen(argv[0]);
    std::wstring command_line = widen(windows_command_line(argv));
    PROCESS_INFORMATION info{};
    const BOOL created = CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr,
                                        TRUE, CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT,
                                        nullptr, nullptr, &startup.StartupInfo, &info);
    const DWORD code = GetLastError();
    DeleteProcThreadAttributeList(list);
    close_handle(in_read);
    close_handle(out_write);
    close_handle(null_device);
    if (!created) {
        close_all();
        fail("no se pudo iniciar " + argv[0], code);
    }
    CloseHandle(info.hThread);

    auto handles = std::make_unique<Handles>();
    handles->process = info.hProcess;
    handles->in_write = in_write;
    handles->out_read = out_read;
    return std::shared_ptr<ChildProcess>(
        new ChildProcess(std::move(handles), static_cast<int>(info.dwProcessId)));
}

ChildProcess::~ChildProcess() {
    close_handle(handles_->in_write);
    close_handle(handles_->out_read);
    close_handle(handles_->process);
}

void ChildProcess::write_input(std::string_view data) {
    if (handles_->in_write == nullptr)
        throw ChildProcessError("la entrada del proceso esta cerrada");
    while (!data.empty()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 20));
        if (!WriteFile(handles_->in_write, data.data(), chunk, &written, nullptr))
            fail("WriteFile", GetLastError());
        data.remove_prefix(written);
    }
}

void ChildProcess::close_input() {
    close_handle(handles_->in_write);
}

bool ChildProcess::input_open() const {
    return handles_->in_write != nullptr;
}

size_t ChildProcess::read_output(char* buffer, size_t capacity) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(capacity, 1u << 20));
    if (!ReadFile(handles_->out_read, buffer, chunk, &n, nullptr)) {
        const DWORD code = GetLastError();
        if (code == ERROR_BROKEN_PIPE) return 0;  // the child closed its output
        fail("ReadFile", code);
    }
    return n;
}

std::optional<int> ChildProcess::exit_code() {
    std::lock_guard lock(handles_->status_mutex);
    if (WaitForSingleObject(handles_->process, 0) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    if (!GetExitCodeProcess(handles_->process, &code)) return -1;
    return static_cast<int>(code);
}

bool ChildProcess::wait_for_exit(double timeout_s) {
    const double ms = std::ceil(std::max(0.0, timeout_s) * 1000.0);
    const DWORD wait_ms = ms >= 4.0e9 ? INFINITE - 1 : static_cast<DWORD>(ms);
    return WaitForSingleObject(handles_->process, wait_ms) == WAIT_OBJECT_0;
}

void ChildProcess::terminate() {
    std::lock_guard lock(handles_->status_mutex);
    if (WaitForSingleObject(handles_->process, 0) != WAIT_OBJECT_0)
        TerminateProcess(handles_->process, 1);
}

void ChildProcess::kill() {
    terminate();
}

}  // namespace camaralumo::platform
