#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// after windows.h, which it needs
#include <tlhelp32.h>
// after windows.h
#include <psapi.h>

#include <stdexcept>
#include <string>

#include "camera/platform/process_list.h"
#include "camera/platform/win32_text.h"
#include "camera/text/ascii_text.h"

namespace camaralumo::platform {
namespace {

// FILETIME (100 ns steps since 1601-01-01) to seconds since the Unix epoch.
double filetime_to_unix(const FILETIME& ft) {
    ULARGE_INTEGER v;
    v.LowPart = ft.dwLowDateTime;
    v.HighPart = ft.dwHighDateTime;
    constexpr unsigned long long kEpochDifference = 116444736000000000ULL;
    return (static_cast<double>(v.QuadPart) - static_cast<double>(kEpochDifference)) / 1e7;
}

// Creation time and executable folder; both stay empty when the process denies access.
void read_details(DWORD pid, ProcessInfo& info) {
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (h == nullptr) return;
    FILETIME created, exited, kernel, user;
    if (GetProcessTimes(h, &created, &exited, &kernel, &user))
        info.creation_time = filetime_to_unix(created);
    std::wstring path(32768, L'\0');
    DWORD size = static_cast<DWORD>(path.size());
    if (QueryFullProcessImageNameW(h, 0, path.data(), &size)) {
        path.resize(size);
        info.exe_dir = std::filesystem::path(path).parent_path();
    }
    CloseHandle(h);
}

}  // namespace

std::vector<ProcessInfo> list_processes() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        throw std::runtime_error("CreateToolhelp32Snapshot fallo (" +
                                 std::to_string(GetLastError()) + ")");
    std::vector<ProcessInfo> out;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    if (!Process32FirstW(snapshot, &entry)) {
        const DWORD err = GetLastError();
        CloseHandle(snapshot);
        if (err == ERROR_NO_MORE_FILES) return out;
        throw std::runtime_error("Process32FirstW fallo (" + std::to_string(err) + ")");
    }
    do {
        ProcessInfo info;
        info.pid = static_cast<int>(entry.th32ProcessID);
        info.image_name = narrow(entry.szExeFile);
        if (entry.th32ProcessID != 0) read_details(entry.th32ProcessID, info);
        out.push_back(std::move(info));
    } while (Process32NextW(snapshot, &entry));
    CloseHandle(snapshot);
    return out;
}

bool image_name_matches(const std::string& image_name, const std::string& wanted) {
    return ascii_lower(image_name) == ascii_lower(wanted);
}

std::optional<long long> resident_memory_bytes(int pid) {
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE,
                           static_cast<DWORD>(pid));
    if (h == nullptr) return std::nullopt;
    PROCESS_MEMORY_COUNTERS counters{};
    const BOOL ok = K32GetProcessMemoryInfo(h, &counters, sizeof counters);
    CloseHandle(h);
    if (!ok) return std::nullopt;
    return static_cast<long long>(counters.WorkingSetSize);
}

}  // namespace camaralumo::platform
