#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/environment.h"
#include "platform/folders.h"
#include "platform/named_lock.h"

namespace camaralumo::platform {

std::filesystem::path runtime_lock_dir() {
    if (auto xdg = get_environment_variable("XDG_RUNTIME_DIR"); xdg && !xdg->empty()) return *xdg;
    std::filesystem::path dir = "/tmp/camaralumo-" + std::to_string(::getuid());
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return dir;  // open() reports it
    return dir;
}

std::filesystem::path lock_file_for(std::string_view name) {
    constexpr std::string_view kGlobal = "Global\\";
    constexpr std::string_view kLocal = "Local\\";
    if (name.substr(0, kGlobal.size()) == kGlobal)
        return std::filesystem::path("/tmp") / (std::string(name.substr(kGlobal.size())) + ".lock");
    if (name.substr(0, kLocal.size()) == kLocal) name.remove_prefix(kLocal.size());
    return runtime_lock_dir() / (std::string(name) + ".lock");
}

LockResult NamedLock::try_lock(std::string* error) {
    if (held()) return LockResult::Acquired;
    const auto path = lock_file_for(name_);
    // Never truncated and never followed through a link: the file only carries the lock.
    const mode_t old_mask = ::umask(0);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    ::umask(old_mask);
    if (fd < 0) {
        if (error) *error = path.string() + ": " + std::strerror(errno);
        return LockResult::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) return LockResult::Busy;
        if (error) *error = path.string() + ": " + std::strerror(err);
        return LockResult::Failed;
    }
    handle_ = fd;
    return LockResult::Acquired;
}

void NamedLock::unlock() {
    if (!held()) return;
    ::flock(handle_, LOCK_UN);
    ::close(handle_);
    handle_ = kNoHandle;
}

}  // namespace camaralumo::platform
