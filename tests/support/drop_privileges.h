#pragma once
// Runs a check in a child process without root's rights, where file modes
// hold again. Returns the child's exit code, or -1 when it could not run.
#include <functional>

namespace camaralumo::testing {

int run_as_unprivileged(const std::function<int()>& body);

// True when run_as_unprivileged really runs as another user (the tests run as root).
bool can_drop_privileges();

}  // namespace camaralumo::testing
