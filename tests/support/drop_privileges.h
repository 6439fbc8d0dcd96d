#pragma once
// Runs a check in a child process without root's rights, where file modes
// hold again. Returns the child's exit code, or -1 when it could not run.
#include <functional>

namespace camaralumo::testing {

int run_as_unprivileged(const std::function<int()>& body);

// True when run_as_unprivileged really runs as another user (the tests run as root).
bool can_drop_privileges();

// Whether run_as_unprivileged can run a check in a child at all (it forks, and
// Windows has no fork); where it cannot, the test skips itself.
bool can_fork();

#define SKIP_WITHOUT_FORK()                 \
    if (!::camaralumo::testing::can_fork()) \
    GTEST_SKIP() << "runs a check in a forked child, and Windows has no fork"

}  // namespace camaralumo::testing
