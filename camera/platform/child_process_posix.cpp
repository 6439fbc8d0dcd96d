#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "camera/platform/child_process.h"

extern char** environ;

namespace camaralumo::platform {

namespace {

std::string errno_text(const char* what, int err) {
    return std::string(what) + ": " + std::system_category().message(err);
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Blocks SIGPIPE for the calling thread while a write runs, so that a child that
// went away shows up as EPIPE instead of ending this process, and swallows the
// signal the write raised.
class SigpipeGuard {
  public:
    SigpipeGuard() {
        sigemptyset(&pipe_set_);
        sigaddset(&pipe_set_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_set_, &old_mask_);
    }
    ~SigpipeGuard() {
        if (raised_ && !was_pending_) {
            const timespec zero{};
            while (sigtimedwait(&pipe_set_, nullptr, &zero) == -1 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    }
    void note_raised() { raised_ = true; }

  private:
    sigset_t pipe_set_{};
    sigset_t old_mask_{};
    bool was_pending_ = false;
    bool raised_ = false;
};

}  // namespace

struct ChildProcess::Handles {
    int in_fd = -1;
    int out_fd = -1;
    std::mutex status_mutex;  // guards reaped/code: waitpid and signals must not race
    bool reaped = false;
    int code = -1;
};

ChildProcess::ChildProcess(std::unique_ptr<Handles> handles, int pid)
    : handles_(std::move(handles)), pid_(pid) {}

std::shared_ptr<ChildProcess> ChildProcess::spawn(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) throw ChildProcessError("no hay programa que iniciar");
    int in_pipe[2];
    int out_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0) throw ChildProcessError(errno_text("pipe", errno));
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        const int err = errno;
        ::close(in_pipe[0]);
        ::close(in_pipe[1]);
        throw ChildProcessError(errno_text("pipe", err));
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    // The child starts with no blocked signals and default SIGPIPE handling,
    // whatever the spawning thread had.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0].c_str(), &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    if (rc != 0) {
        ::close(in_pipe[1]);
        ::close(out_pipe[0]);
        throw ChildProcessError(errno_text(("no se pudo iniciar " + argv[0]).c_str(), rc));
    }
    auto handles = std::make_unique<Handles>();
    handles->in_fd = in_pipe[1];
    handles->out_fd = out_pipe[0];
    return std::shared_ptr<ChildProcess>(new ChildProcess(std::move(handles), pid));
}

ChildProcess::~ChildProcess() {
    close_fd(handles_->in_fd);
    close_fd(handles_->out_fd);
    exit_code();  // collects a child that has already ended
}

void ChildProcess::write_input(std::string_view data) {
    if (handles_->in_fd < 0) throw ChildProcessError("la entrada del proceso esta cerrada");
    SigpipeGuard guard;
    while (!data.empty()) {
        const ssize_t n = ::write(handles_->in_fd, data.data(), data.size());
        if (n < 0) {
            const int err = errno;
            if (err == EINTR) continue;
            if (err == EPIPE) guard.note_raised();
            throw ChildProcessError(errno_text("write", err));
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
}

void ChildProcess::close_input() {
    close_fd(handles_->in_fd);
}

bool ChildProcess::input_open() const {
    return handles_->in_fd >= 0;
}

size_t ChildProcess::read_output(char* buffer, size_t capacity) {
    for (;;) {
        const ssize_t n = ::read(handles_->out_fd, buffer, capacity);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) throw ChildProcessError(errno_text("read", errno));
    }
}

std::optional<int> ChildProcess::exit_code() {
    std::lock_guard lock(handles_->status_mutex);
    if (!handles_->reaped) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == 0) return std::nullopt;
        handles_->reaped = true;
        if (r < 0) {
            handles_->code = -1;  // collected elsewhere; nothing more to learn
        } else if (WIFEXITED(status)) {
            handles_->code = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            handles_->code = 128 + WTERMSIG(status);
        }
    }
    return handles_->code;
}

bool ChildProcess::wait_for_exit(double timeout_s) {
    using Clock = std::chrono::steady_clock;
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(std::max(0.0, timeout_s)));
    Clock::duration pause = std::chrono::microseconds(200);
    for (;;) {
        if (exit_code()) return true;
        const auto now = Clock::now();
        if (now >= deadline) return false;
        std::this_thread::sleep_for(std::min(pause, deadline - now));
        pause = std::min<Clock::duration>(pause * 2, std::chrono::milliseconds(20));
    }
}

void ChildProcess::terminate() {
    std::lock_guard lock(handles_->status_mutex);
    if (!handles_->reaped) ::kill(pid_, SIGTERM);  // never signal a pid that may be reused
}

void ChildProcess::kill() {
    std::lock_guard lock(handles_->status_mutex);
    if (!handles_->reaped) ::kill(pid_, SIGKILL);
}

}  // namespace camaralumo::platform
