#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "camera/platform/environment.h"
#include "camera/platform/folders.h"
#include "camera/platform/named_lock.h"

namespace camaralumo::platform {

namespace {

std::string fallback_lock_dir() {
    return "/tmp/camaralumo-" + std::to_string(::getuid());
}

// /tmp is shared: a folder made by somebody else, or a link, must not carry
// our locks and events.
bool is_private_folder(const std::string& dir) {
    struct stat st {};
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & 077) == 0;
}

}  // namespace

std::filesystem::path runtime_lock_dir() {
    if (auto xdg = get_environment_variable("XDG_RUNTIME_DIR"); xdg && !xdg->empty()) return *xdg;
    const std::string dir = fallback_lock_dir();
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error(dir + ": " + std::strerror(errno));
    if (!is_private_folder(dir))
        throw std::runtime_error(dir + ": la carpeta no es privada de este usuario");
    return dir;
}

std::optional<std::filesystem::path> existing_runtime_lock_dir() {
    if (auto xdg = get_environment_variable("XDG_RUNTIME_DIR"); xdg && !xdg->empty()) return *xdg;
    const std::string dir = fallback_lock_dir();
    if (!is_private_folder(dir)) return std::nullopt;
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
    std::filesystem::path path;
    try {
        path = lock_file_for(name_);
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return LockResult::Failed;
    }
    // Never truncated and never followed through a link: the file only carries the
    // lock. Mode 0666 so that every user's process can take it; set with fchmod,
    // since changing the umask would touch files other threads create meanwhile.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) (void)::fchmod(fd, 0666);  // fails harmlessly on another user's file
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
