#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "camera/platform/lifecycle_events.h"
#include "camera/platform/named_lock.h"

namespace camaralumo::platform {
namespace {

std::string bare_name(const std::string& name) {
    constexpr std::string_view kLocal = "Local\\";
    return name.rfind(kLocal, 0) == 0 ? name.substr(kLocal.size()) : name;
}

std::filesystem::path event_file_for(const std::string& name) {
    return runtime_lock_dir() / (bare_name(name) + ".event");
}

[[noreturn]] void fail(int err, const std::filesystem::path& what) {
    throw std::system_error(err, std::generic_category(), what.string());
}

}  // namespace

// ---- presence --------------------------------------------------------------

PresenceObject::PresenceObject(std::string name) : name_(std::move(name)) {}
PresenceObject::~PresenceObject() {
    close();
}

void PresenceObject::open() {
    if (is_open()) return;
    const auto path = lock_file_for(name_);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) fail(errno, path);
    // A host probing for the runtime holds the exclusive lock for a moment: retry
    // for up to a second before giving up.
    for (int attempt = 0;; ++attempt) {
        if (::flock(fd, LOCK_SH | LOCK_NB) == 0) break;
        const int err = errno;
        if (err != EWOULDBLOCK || attempt >= 100) {
            ::close(fd);
            fail(err, path);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    handle_ = fd;
}

void PresenceObject::close() {
    if (handle_ < 0) return;
    ::close(handle_);
    handle_ = -1;
}

bool PresenceObject::is_open() const {
    return handle_ >= 0;
}

bool presence_held(const std::string& name) {
    // Only looks: a missing or foreign folder means nobody runs.
    const auto dir = existing_runtime_lock_dir();
    if (!dir) return false;
    const auto path = *dir / (bare_name(name) + ".lock");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;  // never created: nobody runs
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);  // also drops the probe's own lock when it got one
    return held;
}

// ---- shutdown event ----------------------------------------------------------

struct ShutdownEvent::State {
    std::filesystem::path path;
    std::atomic<bool> closed{false};
};

ShutdownEvent::ShutdownEvent(std::string name) : name_(std::move(name)) {}
ShutdownEvent::~ShutdownEvent() {
    close();
}

void ShutdownEvent::open() {
    if (is_open()) return;
    auto state = std::make_shared<State>();
    state->path = event_file_for(name_);
    std::error_code ec;
    if (!std::filesystem::is_directory(state->path.parent_path(), ec))
        fail(ec ? ec.value() : ENOENT, state->path.parent_path());
    state_.store(std::move(state));
}

void ShutdownEvent::reset() {
    const auto state = state_.load();
    if (!state) return;
    if (::unlink(state->path.c_str()) != 0 && errno != ENOENT) fail(errno, state->path);
}

bool ShutdownEvent::wait() {
    const auto state = state_.load();
    if (!state) return false;
    // inotify wakes the wait when the file appears; without it a 100 ms poll serves.
    int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch >= 0 && ::inotify_add_watch(watch, state->path.parent_path().c_str(),
                                          IN_CREATE | IN_MOVED_TO) < 0) {
        ::close(watch);
        watch = -1;
    }
    bool signalled = false;
    while (!state->closed.load()) {
        struct stat st {};
        if (::lstat(state->path.c_str(), &st) == 0) {
            signalled = true;
            break;
        }
        if (watch >= 0) {
            pollfd p{watch, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) {
                char buffer[4096];
                while (::read(watch, buffer, sizeof buffer) > 0) {
                }
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    if (watch >= 0) ::close(watch);
    return signalled;
}

void ShutdownEvent::close() {
    const auto state = state_.exchange(nullptr);
    if (state) state->closed.store(true);
}

bool ShutdownEvent::is_open() const {
    return state_.load() != nullptr;
}

bool signal_named_event(const std::string& event_name, const std::string& presence_name) {
    if (!presence_held(presence_name)) return false;
    const auto dir = existing_runtime_lock_dir();
    if (!dir) return false;
    const auto path = *dir / (bare_name(event_name) + ".event");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

}  // namespace camaralumo::platform
