#include "tests/support/run_program.h"

#include <thread>

#include "camera/platform/child_process.h"

namespace camaralumo::testing {

int run_program(const std::vector<std::string>& argv, std::string* output, double timeout_s) {
    auto proc = platform::ChildProcess::spawn(argv);
    proc->close_input();
    std::string out;
    std::thread reader([&] {
        char buffer[4096];
        for (size_t n; (n = proc->read_output(buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    });
    if (!proc->wait_for_exit(timeout_s)) proc->kill();
    reader.join();
    if (output) *output = out;
    return proc->exit_code().value_or(-1);
}

}  // namespace camaralumo::testing
