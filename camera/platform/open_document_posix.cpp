#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "camera/platform/open_document.h"

extern char** environ;

namespace camaralumo::platform {
namespace {

// The exit code once the child has ended, -1 while it runs.
int reap_if_ended(pid_t pid) {
    int status = 0;
    pid_t r = 0;
    while ((r = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (r == 0) return -1;
    if (r < 0) return 0;  // already collected elsewhere: nothing to report
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

}  // namespace

void open_with_default_action(const std::filesystem::path& file) {
    // Absolute, so that no file name can be read as one of xdg-open's options.
    std::vector<std::string> argv{"xdg-open", std::filesystem::absolute(file).string()};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, args.data(), environ);
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "xdg-open");

    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(kOpenAnswerSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        const int code = reap_if_ended(pid);
        if (code == 0) return;
        if (code > 0)
            throw std::runtime_error("xdg-open terminó con el código " + std::to_string(code) +
                                     " al abrir " + argv[1]);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Still running: the program that opens the file runs in the foreground of
    // xdg-open. It is reaped without making anyone wait.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace camaralumo::platform
