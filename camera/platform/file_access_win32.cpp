#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <system_error>

#include "camera/platform/file_access.h"
#include "camera/platform/win32_error.h"

namespace camaralumo::platform {
namespace {

constexpr auto fail = throw_file_error;

class Handle {
  public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE; }

  private:
    HANDLE h_;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

std::string read_file_bytes(const std::filesystem::path& path, std::size_t max_bytes) {
    Handle h(CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) fail("CreateFileW", path, GetLastError());
    std::string data;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(h.get(), &size) && size.QuadPart > 0) {
        data.reserve(std::min(max_bytes, static_cast<std::size_t>(size.QuadPart)));
    }
    char buf[65536];
    while (data.size() < max_bytes) {
        const DWORD want = static_cast<DWORD>(std::min(sizeof buf, max_bytes - data.size()));
        DWORD got = 0;
        if (!ReadFile(h.get(), buf, want, &got, nullptr)) fail("ReadFile", path, GetLastError());
        if (got == 0) break;
        data.append(buf, got);
    }
    return data;
}

void copy_file_metadata(const std::filesystem::path& from, const std::filesystem::path& to) {
    FILETIME access{}, write{};
    {
        Handle src(CreateFileW(from.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!src.valid()) fail("CreateFileW", from, GetLastError());
        if (!GetFileTime(src.get(), nullptr, &access, &write))
            fail("GetFileTime", from, GetLastError());
    }
    const DWORD from_attrs = GetFileAttributesW(from.c_str());
    if (from_attrs == INVALID_FILE_ATTRIBUTES) fail("GetFileAttributesW", from, GetLastError());
    const DWORD to_attrs = GetFileAttributesW(to.c_str());
    if (to_attrs == INVALID_FILE_ATTRIBUTES) fail("GetFileAttributesW", to, GetLastError());
    // The times can only be set while the target is writable.
    if ((to_attrs & FILE_ATTRIBUTE_READONLY) &&
        !SetFileAttributesW(to.c_str(), to_attrs & ~FILE_ATTRIBUTE_READONLY)) {
        fail("SetFileAttributesW", to, GetLastError());
    }
    {
        Handle dst(CreateFileW(to.c_str(), FILE_WRITE_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!dst.valid()) fail("CreateFileW", to, GetLastError());
        if (!SetFileTime(dst.get(), nullptr, &access, &write))
            fail("SetFileTime", to, GetLastError());
    }
    const DWORD wanted =
        (to_attrs & ~FILE_ATTRIBUTE_READONLY) | (from_attrs & FILE_ATTRIBUTE_READONLY);
    if (!SetFileAttributesW(to.c_str(), wanted)) fail("SetFileAttributesW", to, GetLastError());
}

}  // namespace camaralumo::platform
