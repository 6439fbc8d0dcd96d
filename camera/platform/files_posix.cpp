#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "camera/platform/file_replace_steps.h"
#include "camera/platform/files.h"

namespace camaralumo::platform {
namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& p, int err) {
    throw std::filesystem::filesystem_error(what, p, std::error_code(err, std::generic_category()));
}

bool is_read_only(const std::filesystem::path& p) {
    // A file without any write permission is read-only, and read-only files are
    // not replaced (as on Windows): the rename alone would not ask.
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0;
}

}  // namespace

void write_new_file_durably(const std::filesystem::path& path, std::string_view data) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) fail("open", path, errno);
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            fail("write", path, err);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) {
        int err = errno;
        ::close(fd);
        fail("fsync", path, err);
    }
    if (::close(fd) != 0) fail("close", path, errno);
}

void check_replaceable(const std::filesystem::path& to) {
    if (is_read_only(to))
        throw std::filesystem::filesystem_error("rename", to,
                                                std::error_code(EACCES, std::generic_category()));
}

void make_writable(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) fail("stat", path, errno);
    if (::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0) fail("chmod", path, errno);
}

std::error_code try_replace_file(const std::filesystem::path& from,
                                 const std::filesystem::path& to) {
    if (is_read_only(to)) return {EACCES, std::generic_category()};
    if (::rename(from.c_str(), to.c_str()) != 0) return {errno, std::generic_category()};
    return {};
}

bool is_sharing_error(const std::error_code& ec, const std::filesystem::path&) {
    // A local rename never waits for readers; a network share may refuse to
    // replace a file that a client there holds open (the CIFS client reports
    // the server's sharing violation as EBUSY or ETXTBSY).
    return ec == std::errc::device_or_resource_busy || ec == std::errc::text_file_busy;
}

std::FILE* open_for_append_not_inherited(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "ab");
    if (file == nullptr) {
        const int err = errno;
        ::close(fd);
        errno = err;
    }
    return file;
}

long long modification_time_ns(const std::filesystem::path& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return 0;
    return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

bool has_usable_stderr() {
    return ::fcntl(STDERR_FILENO, F_GETFD) != -1;
}

}  // namespace camaralumo::platform
