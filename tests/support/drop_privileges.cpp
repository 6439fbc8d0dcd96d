#include "tests/support/drop_privileges.h"

#ifdef _WIN32

namespace camaralumo::testing {

// Windows has no fork and no switch to another user inside one test.
int run_as_unprivileged(const std::function<int()>&) {
    return -1;
}

bool can_drop_privileges() {
    return false;
}

bool can_fork() {
    return false;
}

}  // namespace camaralumo::testing

#else

#include <sys/wait.h>
#include <unistd.h>

namespace camaralumo::testing {

int run_as_unprivileged(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(125);
        ::_exit(body());
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

bool can_drop_privileges() {
    return ::geteuid() == 0;
}

bool can_fork() {
    return true;
}

}  // namespace camaralumo::testing

#endif
