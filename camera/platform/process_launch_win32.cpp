#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <system_error>

#include "camera/platform/process_launch.h"
#include "camera/platform/win32_process.h"

namespace camaralumo::platform {
namespace {

std::wstring upper(std::wstring s) {
    for (wchar_t& c : s) c = static_cast<wchar_t>(std::towupper(c));
    return s;
}

// This process's environment with the given variables set, as a sorted block.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& set) {
    std::vector<std::wstring> entries;
    if (LPWCH current = GetEnvironmentStringsW()) {
        for (const wchar_t* p = current; *p != L'\0'; p += wcslen(p) + 1) {
            const std::wstring entry = p;
            bool replaced = false;
            for (const auto& kv : set)
                replaced = replaced || upper(entry).rfind(upper(widen(kv.first)) + L"=", 0) == 0;
            if (!replaced) entries.push_back(entry);
        }
        FreeEnvironmentStringsW(current);
    }
    for (const auto& kv : set) entries.push_back(widen(kv.first) + L"=" + widen(kv.second));
    std::sort(entries.begin(), entries.end(),
              [](const std::wstring& a, const std::wstring& b) { return upper(a) < upper(b); });
    std::wstring block;
    for (const auto& e : entries) {
        block += e;
        block += L'\0';
    }
    block += L'\0';
    return block;
}

HANDLE open_output(const std::filesystem::path& path) {
    if (path.empty()) return nullptr;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw_system_error(GetLastError(), path.string());
    return h;
}

}  // namespace

LaunchedProcess::LaunchedProcess(const std::vector<std::string>& argv,
                                 const LaunchOptions& options) {
    if (argv.empty()) throw_system_error(ERROR_INVALID_PARAMETER, "empty command");
    HANDLE out = open_output(options.stdout_file);
    HANDLE err = nullptr;
    try {
        err = open_output(options.stderr_file);
    } catch (...) {
        if (out != nullptr) CloseHandle(out);
        throw;
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (out != nullptr || err != nullptr) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = out != nullptr ? out : GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = err != nullptr ? err : GetStdHandle(STD_ERROR_HANDLE);
    }
    std::wstring environment = environment_block(options.environment);
    const std::wstring application = widen(argv[0]);
    std::wstring command_line = command_line_for(argv);
    const std::wstring working_directory = options.working_directory.wstring();
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(
        application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
        CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, environment.data(),
        working_directory.empty() ? nullptr : working_directory.c_str(), &startup, &process);
    const DWORD start_error = GetLastError();
    if (out != nullptr) CloseHandle(out);
    if (err != nullptr) CloseHandle(err);
    if (!started) throw_system_error(start_error, argv[0]);
    CloseHandle(process.hThread);
    process_ = process.hProcess;
    pid_ = static_cast<int>(process.dwProcessId);
}

LaunchedProcess::~LaunchedProcess() {
    if (process_ == nullptr) return;
    if (!exit_code_) {
        kill();
        WaitForSingleObject(static_cast<HANDLE>(process_), INFINITE);
    }
    CloseHandle(static_cast<HANDLE>(process_));
}

std::optional<int> LaunchedProcess::wait_for(double seconds) {
    if (exit_code_) return exit_code_;
    const DWORD ms = static_cast<DWORD>(std::max(0.0, seconds) * 1000.0);
    if (WaitForSingleObject(static_cast<HANDLE>(process_), ms) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(static_cast<HANDLE>(process_), &code);
    exit_code_ = static_cast<int>(code);
    return exit_code_;
}

void LaunchedProcess::interrupt() {
    if (!exit_code_) GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(pid_));
}

void LaunchedProcess::kill() {
    if (!exit_code_) TerminateProcess(static_cast<HANDLE>(process_), 1);
}

}  // namespace camaralumo::platform
