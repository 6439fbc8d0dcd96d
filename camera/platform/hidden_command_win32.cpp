#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "camera/platform/hidden_command.h"
#include "camera/platform/win32_process.h"

namespace camaralumo::platform {
CommandOutput run_hidden_command(const std::vector<std::string>& argv, double timeout_s) {
    if (argv.empty()) throw_system_error(ERROR_INVALID_PARAMETER, "empty command");

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0))
        throw_system_error(GetLastError(), "CreatePipe");
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    HANDLE null_input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inherit, OPEN_EXISTING, 0, nullptr);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_input == INVALID_HANDLE_VALUE ? nullptr : null_input;
    startup.StartupInfo.hStdOutput = write_end;
    startup.StartupInfo.hStdError = write_end;

    // Only its standard handles are inherited (PROC_THREAD_ATTRIBUTE_HANDLE_LIST),
    // not every inheritable handle of this process.
    HANDLE inherited[2] = {write_end, null_input};
    const DWORD inherited_count = null_input == INVALID_HANDLE_VALUE ? 1 : 2;
    SIZE_T list_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::vector<unsigned char> list_memory(list_size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
    const bool listed =
        InitializeProcThreadAttributeList(list, 1, 0, &list_size) &&
        UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                  inherited_count * sizeof(HANDLE), nullptr, nullptr);
    if (listed) startup.lpAttributeList = list;

    const std::wstring application = widen(argv[0]);
    std::wstring command_line = command_line_for(argv);
    PROCESS_INFORMATION process{};
    const BOOL started =
        CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                       CREATE_NO_WINDOW | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0), nullptr,
                       nullptr, &startup.StartupInfo, &process);
    const DWORD start_error = GetLastError();
    if (listed) DeleteProcThreadAttributeList(list);
    CloseHandle(write_end);
    if (null_input != INVALID_HANDLE_VALUE) CloseHandle(null_input);
    if (!started) {
        CloseHandle(read_end);
        throw_system_error(start_error, argv[0]);
    }
    CloseHandle(process.hThread);

    // Read while the program runs, and stop when it has ended and its output is
    // taken: a process it left running may hold the pipe open for long after.
    CommandOutput result;
    char buffer[4096];
    bool ended = false;
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout_s * 1000.0);
    for (;;) {
        if (!ended && GetTickCount64() >= deadline) {
            TerminateProcess(process.hProcess, 1);  // past its time
            result.timed_out = true;
            break;
        }
        DWORD available = 0;
        if (!PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr))
            break;  // every writer has closed it
        if (available > 0) {
            DWORD n = 0;
            if (!ReadFile(read_end, buffer, std::min<DWORD>(available, sizeof buffer), &n,
                          nullptr) ||
                n == 0)
                break;
            result.output.append(buffer, n);
            continue;
        }
        if (ended) break;  // what it wrote before it ended has been read
        ended = WaitForSingleObject(process.hProcess, 20) == WAIT_OBJECT_0;
    }
    CloseHandle(read_end);
    WaitForSingleObject(process.hProcess, 5000);  // ended, or being ended
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    result.exit_code = static_cast<int>(code);
    return result;
}

CommandOutput run_windows_tool(const std::vector<std::string>& argv) {
    if (argv.empty()) throw_system_error(ERROR_INVALID_PARAMETER, "empty command");
    // The system folder only: a tool of that name in the working folder or beside
    // the program is never taken.
    wchar_t system_dir[MAX_PATH] = {};
    const UINT n = GetSystemDirectoryW(system_dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) throw_system_error(GetLastError(), "GetSystemDirectoryW");
    std::vector<std::string> full = argv;
    full[0] = narrow(system_dir) + "\\" + argv[0];
    return run_hidden_command(full);
}

}  // namespace camaralumo::platform
