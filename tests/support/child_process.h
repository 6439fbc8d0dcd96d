#pragma once
// A child process with its standard input and output on pipes and its error
// output discarded, killed and reaped when the object goes. The program is
// looked up on PATH when its name has no slash.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace camaralumo::testing {

class ChildProcess {
  public:
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Next line of its output, without the newline; nullopt at end of output
    // or when nothing came within the time limit.
    std::optional<std::string> read_line(std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Closes its standard input.
    void close_input();
    // Kills it without warning and waits for it to end.
    void kill();
    // Asks it to end (SIGTERM), so that it can clean up, and waits for it.
    void terminate();
    // Waits for it to end; its exit code, or -1 when it did not end normally.
    int wait();

  private:
    int pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
};

}  // namespace camaralumo::testing
