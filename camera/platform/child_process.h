#pragma once
// A child process whose standard input and output are pipes to this process.
// Its standard error goes to the null device and it gets no console window.
// The command is an argument vector, never a shell string.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace camaralumo::platform {

// A child that could not be started, or a pipe that failed.
class ChildProcessError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class ChildProcess {
  public:
    // Starts argv[0] (a path, not searched for) with the arguments argv[1..],
    // all UTF-8. Throws ChildProcessError when the child cannot be created.
    static std::shared_ptr<ChildProcess> spawn(const std::vector<std::string>& argv);

    // Closes this side's pipe ends; the child is neither signalled nor waited for.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const { return pid_; }

    // Writes all of `data` to the child's input. Throws ChildProcessError when the
    // pipe is closed or broken (a child that has gone away); never raises a signal.
    void write_input(std::string_view data);
    // Closes the child's input (it sees end of stream); idempotent.
    void close_input();
    bool input_open() const;

    // Blocks until output arrives; returns the number of bytes read, 0 at end of
    // stream. Throws ChildProcessError when reading fails. Meant for one reader.
    size_t read_output(char* buffer, size_t capacity);

    // Exit code once the child has ended (collecting it), nullopt while it runs.
    // A child ended by a signal gives 128 + the signal number.
    std::optional<int> exit_code();
    // Waits up to `timeout_s` seconds for the child to end; true when it has.
    bool wait_for_exit(double timeout_s);
    // Asks the child to end (SIGTERM; TerminateProcess on Windows).
    void terminate();
    // Ends the child at once (SIGKILL; TerminateProcess on Windows).
    void kill();

  private:
    struct Handles;
    explicit ChildProcess(std::unique_ptr<Handles> handles, int pid);

    std::unique_ptr<Handles> handles_;
    int pid_ = 0;
};

}  // namespace camaralumo::platform
