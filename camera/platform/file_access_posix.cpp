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

}  // namespace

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
