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

[[noreturn]] void fail_file(const char* what, const std::filesystem::path& p, FileError err) {
    throw std::filesystem::filesystem_error(what, p, make_error_code(err));
}

bool is_absence(DWORD err) {
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
}

// The entry itself, not what a link there points to: FILE_FLAG_OPEN_REPARSE_POINT
// (CreateFileW documentation), and FILE_FLAG_BACKUP_SEMANTICS so a folder opens too.
HANDLE open_entry(const std::filesystem::path& path, DWORD access) {
    return CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// A reparse point whose tag has the name-surrogate bit stands for another
// file or folder (IO_REPARSE_TAG_SYMLINK, IO_REPARSE_TAG_MOUNT_POINT): winnt.h
// IsReparseTagNameSurrogate.
FileKind kind_of_handle(HANDLE h, const std::filesystem::path& path) {
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info))
        fail("GetFileInformationByHandleEx", path, GetLastError());
    if ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        IsReparseTagNameSurrogate(info.ReparseTag))
        return FileKind::link;
    if ((info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileKind::other;
    if (GetFileType(h) != FILE_TYPE_DISK) return FileKind::other;
    return FileKind::regular;
}

[[noreturn]] void refuse(const char* what, const std::filesystem::path& p, FileKind kind) {
    fail_file(what, p, kind == FileKind::link ? FileError::symbolic_link : FileError::not_regular);
}

FileStamp stamp_of_handle(HANDLE h, const std::filesystem::path& path) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info))
        fail("GetFileInformationByHandle", path, GetLastError());
    FileStamp s;
    s.size = (static_cast<std::uintmax_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    ULARGE_INTEGER t;
    t.LowPart = info.ftLastWriteTime.dwLowDateTime;
    t.HighPart = info.ftLastWriteTime.dwHighDateTime;
    // 100 ns steps since 1601-01-01.
    constexpr unsigned long long kEpochDifference = 116444736000000000ULL;
    s.mtime_ns = t.QuadPart < kEpochDifference
                     ? 0
                     : static_cast<long long>(t.QuadPart - kEpochDifference) * 100;
    s.volume = info.dwVolumeSerialNumber;
    s.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return s;
}

// The stamp of `path` when it is a regular file; refuses any other kind.
FileStamp regular_stamp(const std::filesystem::path& path) {
    Handle h(open_entry(path, FILE_READ_ATTRIBUTES));
    if (!h.valid()) fail("CreateFileW", path, GetLastError());
    const FileKind kind = kind_of_handle(h.get(), path);
    if (kind != FileKind::regular) refuse("CreateFileW", path, kind);
    return stamp_of_handle(h.get(), path);
}

}  // namespace

FileKind file_kind(const std::filesystem::path& path) {
    Handle h(open_entry(path, FILE_READ_ATTRIBUTES));
    if (!h.valid()) {
        const DWORD err = GetLastError();
        if (is_absence(err)) return FileKind::missing;
        fail("CreateFileW", path, err);
    }
    return kind_of_handle(h.get(), path);
}

void require_regular_or_missing(const std::filesystem::path& path) {
    const FileKind kind = file_kind(path);
    if (kind != FileKind::missing && kind != FileKind::regular) refuse("CreateFileW", path, kind);
}

FileStamp file_stamp(const std::filesystem::path& path) {
    return regular_stamp(path);
}

FileSnapshot read_regular_file(const std::filesystem::path& path, std::uintmax_t max_bytes) {
    // The entry is looked at first without following a link; the data is then
    // read through an ordinary handle (a cloud placeholder is filled in only
    // that way), which must be the same file.
    const FileStamp entry = regular_stamp(path);
    Handle h(CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) fail("CreateFileW", path, GetLastError());
    FileSnapshot snapshot;
    snapshot.stamp = stamp_of_handle(h.get(), path);
    if (snapshot.stamp.volume != entry.volume || snapshot.stamp.index != entry.index)
        fail_file("CreateFileW", path, FileError::symbolic_link);
    if (snapshot.stamp.size > max_bytes) fail_file("CreateFileW", path, FileError::too_large);
    snapshot.bytes.reserve(static_cast<std::size_t>(snapshot.stamp.size));
    char buf[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(h.get(), buf, sizeof buf, &got, nullptr))
            fail("ReadFile", path, GetLastError());
        if (got == 0) break;
        snapshot.bytes.append(buf, got);
        // A file that grows while it is read is held to the same limit.
        if (snapshot.bytes.size() > max_bytes) fail_file("ReadFile", path, FileError::too_large);
    }
    return snapshot;
}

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
