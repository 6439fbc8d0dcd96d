#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "camera/platform/file_replace_steps.h"
#include "camera/platform/files.h"
#include "camera/platform/win32_error.h"

namespace camaralumo::platform {
namespace {

constexpr auto fail = throw_file_error;

}  // namespace

void write_new_file_durably(const std::filesystem::path& path, std::string_view data) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) fail("CreateFileW", path, GetLastError());
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(h, p, chunk, &written, nullptr)) {
            DWORD err = GetLastError();
            CloseHandle(h);
            fail("WriteFile", path, err);
        }
        p += written;
        left -= written;
    }
    if (!FlushFileBuffers(h)) {
        DWORD err = GetLastError();
        CloseHandle(h);
        fail("FlushFileBuffers", path, err);
    }
    if (!CloseHandle(h)) fail("CloseHandle", path, GetLastError());
}

std::error_code try_replace_file(const std::filesystem::path& from,
                                 const std::filesystem::path& to) {
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return {static_cast<int>(GetLastError()), std::system_category()};
    return {};
}

bool is_sharing_error(const std::error_code& ec, const std::filesystem::path& to) {
    if (ec.category() != std::system_category()) return false;
    // Winerror.h: ERROR_SHARING_VIOLATION 32 and ERROR_LOCK_VIOLATION 33 (a
    // scanner or indexer holding the new file, a program locking the target).
    if (ec.value() == ERROR_SHARING_VIOLATION || ec.value() == ERROR_LOCK_VIOLATION) return true;
    // ERROR_ACCESS_DENIED 5 is also what MoveFileExW gives for a target that a
    // reader opened without FILE_SHARE_DELETE; a read-only target or a folder
    // gives it too, and those stay as they are.
    if (ec.value() != ERROR_ACCESS_DENIED) return false;
    const DWORD attributes = GetFileAttributesW(to.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == 0;
}

void check_replaceable(const std::filesystem::path& to) {
    const DWORD attributes = GetFileAttributesW(to.c_str());
    // MoveFileExW refuses a read-only target with "access denied".
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
        (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        fail("MoveFileExW", to, ERROR_ACCESS_DENIED);
}

void make_writable(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) fail("GetFileAttributesW", path, GetLastError());
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        !SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}))
        fail("SetFileAttributesW", path, GetLastError());
}

std::FILE* open_for_append_not_inherited(const std::filesystem::path& path) {
    // Append access only: the system puts every write at the end of the file as
    // one step. The C runtime's _O_APPEND seeks and then writes, so two handles
    // on one file (a log being reopened while other threads still write through
    // the old handle) overwrite each other's records.
    HANDLE handle = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        errno = err == ERROR_ACCESS_DENIED                                   ? EACCES
                : err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? ENOENT
                                                                             : EIO;
        return nullptr;
    }
    // Not inheritable: the security attributes above are null.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "ab");
    if (file == nullptr) {
        const int err = errno;
        _close(fd);
        errno = err;
    }
    return file;
}

long long modification_time_ns(const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    ULARGE_INTEGER t;
    t.LowPart = data.ftLastWriteTime.dwLowDateTime;
    t.HighPart = data.ftLastWriteTime.dwHighDateTime;
    // 100 ns steps since 1601-01-01.
    constexpr unsigned long long kEpochDifference = 116444736000000000ULL;
    if (t.QuadPart < kEpochDifference) return 0;
    return static_cast<long long>(t.QuadPart - kEpochDifference) * 100;
}

bool has_usable_stderr() {
    HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}

}  // namespace camaralumo::platform
