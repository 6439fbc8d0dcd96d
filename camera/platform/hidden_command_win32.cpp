#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <system_error>

#include "camera/platform/hidden_command.h"
#include "camera/platform/win32_process.h"

namespace camaralumo::platform {
CommandOutput run_hidden_command(const std::vector<std::string>& argv) {
    if (argv.empty()) throw_system_error(ERROR_INVALID_PARAMETER, "empty command");

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0))
        throw_system_error(GetLastError(), "CreatePipe");
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    HANDLE null_input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inherit, OPEN_EXISTING, 0, nullptr);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_input == INVALID_HANDLE_VALUE ? nullptr : null_input;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;

    const std::wstring application = widen(argv[0]);
    std::wstring command_line = command_line_for(argv);
    PROCESS_INFORMATION process{};
    const BOOL started =
        CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                       CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
    const DWORD start_error = GetLastError();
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
    for (;;) {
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
    WaitForSingleObject(process.hProcess, INFINITE);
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
