#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "camera/platform/file_access.h"

namespace camaralumo::platform {
namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& p, int err) {
    throw std::filesystem::filesystem_error(what, p, std::error_code(err, std::generic_category()));
}

[[noreturn]] void fail(const char* what, const std::filesystem::path& p, FileError err) {
    throw std::filesystem::filesystem_error(what, p, make_error_code(err));
}

FileStamp stamp_of(const struct stat& st) {
    FileStamp s;
    s.size = static_cast<std::uintmax_t>(st.st_size);
    s.mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    s.volume = static_cast<std::uint64_t>(st.st_dev);
    s.index = static_cast<std::uint64_t>(st.st_ino);
    return s;
}

FileKind kind_of(mode_t mode) {
    if (S_ISLNK(mode)) return FileKind::link;
    if (S_ISREG(mode)) return FileKind::regular;
    return FileKind::other;
}

// The refusal of a kind that is not a regular file.
[[noreturn]] void refuse(const char* what, const std::filesystem::path& p, FileKind kind) {
    fail(what, p, kind == FileKind::link ? FileError::symbolic_link : FileError::not_regular);
}

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

FileKind file_kind(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return FileKind::missing;
        fail("lstat", path, errno);
    }
    return kind_of(st.st_mode);
}

void require_regular_or_missing(const std::filesystem::path& path) {
    const FileKind kind = file_kind(path);
    if (kind != FileKind::missing && kind != FileKind::regular) refuse("lstat", path, kind);
}

FileStamp file_stamp(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) fail("lstat", path, errno);
    if (!S_ISREG(st.st_mode)) refuse("lstat", path, kind_of(st.st_mode));
    return stamp_of(st);
}

FileSnapshot read_regular_file(const std::filesystem::path& path, std::uintmax_t max_bytes) {
    // No link is followed at the last part, and a pipe does not block the open.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0) {
        if (errno == ELOOP) fail("open", path, FileError::symbolic_link);
        fail("open", path, errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) fail("fstat", path, errno);
    if (!S_ISREG(st.st_mode)) refuse("open", path, kind_of(st.st_mode));
    FileSnapshot snapshot;
    snapshot.stamp = stamp_of(st);
    if (snapshot.stamp.size > max_bytes) fail("open", path, FileError::too_large);
    snapshot.bytes.reserve(static_cast<std::size_t>(snapshot.stamp.size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("read", path, errno);
        }
        if (n == 0) break;
        snapshot.bytes.append(buf, static_cast<std::size_t>(n));
        // A file that grows while it is read is held to the same limit.
        if (snapshot.bytes.size() > max_bytes) fail("read", path, FileError::too_large);
    }
    return snapshot;
}

std::string read_file_bytes(const std::filesystem::path& path, std::size_t max_bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("open", path, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        fail("fstat", path, err);
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        fail("read", path, EISDIR);
    }
    std::string data;
    if (st.st_size > 0) data.reserve(std::min(max_bytes, static_cast<std::size_t>(st.st_size)));
    char buf[65536];
    while (data.size() < max_bytes) {
        const std::size_t want = std::min(sizeof buf, max_bytes - data.size());
        const ssize_t n = ::read(fd, buf, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            fail("read", path, err);
        }
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
}

void copy_file_metadata(const std::filesystem::path& from, const std::filesystem::path& to) {
    struct stat st {};
    if (::stat(from.c_str(), &st) != 0) fail("stat", from, errno);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::utimensat(AT_FDCWD, to.c_str(), times, 0) != 0) fail("utimensat", to, errno);
    if (::chmod(to.c_str(), st.st_mode & 07777) != 0) fail("chmod", to, errno);
}

}  // namespace camaralumo::platform
