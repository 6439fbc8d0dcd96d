#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "camera/platform/open_document.h"

extern char** environ;

namespace camaralumo::platform {

void open_with_default_action(const std::filesystem::path& file) {
    std::vector<std::string> argv{"xdg-open", file.string()};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, args.data(), environ);
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "xdg-open");
    // xdg-open hands the file on and ends; it is reaped without making anyone wait.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace camaralumo::platform
