#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <system_error>

#include "camera/platform/hidden_command.h"

extern char** environ;

namespace camaralumo::platform {
namespace {

int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

CommandOutput run_hidden_command(const std::vector<std::string>& argv, double timeout_s) {
    if (argv.empty()) throw std::system_error(EINVAL, std::generic_category(), "empty command");
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (rc != 0) {
        ::close(pipe_fds[0]);
        throw std::system_error(rc, std::generic_category(), argv[0]);
    }

    // Read while the program runs, and stop when it has ended and its output is
    // taken: a process it left running may hold the pipe open for long after.
    CommandOutput result;
    char buffer[4096];
    int status = 0;
    bool ended = false;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    for (;;) {
        if (!ended && std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);  // past its time: ended, and its end collected below
            result.timed_out = true;
            break;
        }
        pollfd ready{pipe_fds[0], POLLIN, 0};
        const int polled = ::poll(&ready, 1, ended ? 0 : 20);
        if (polled < 0 && errno != EINTR) break;
        if (polled > 0) {
            const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
            if (n > 0) {
                result.output.append(buffer, static_cast<size_t>(n));
                continue;
            }
            if (n == 0 || errno != EINTR) break;  // every writer has closed it
            continue;
        }
        if (ended) break;  // what it wrote before it ended has been read
        pid_t waited;
        while ((waited = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
        }
        ended = waited != 0;
    }
    ::close(pipe_fds[0]);
    while (!ended && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exit_code = exit_code_of(status);
    return result;
}

CommandOutput run_windows_tool(const std::vector<std::string>&) {
    return {};
}

}  // namespace camaralumo::platform
