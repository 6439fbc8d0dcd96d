#pragma once
// A child process for tests: the platform's piped child plus a reader thread,
// so a test can wait for a line of output with a time limit. The child is
// killed and reaped when the object goes.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "camera/platform/child_process.h"

namespace camaralumo::testing {

class ChildProcess {
  public:
    // argv[0] is a path; a bare name ("Xvfb") is looked up in /usr/bin and /bin.
    explicit ChildProcess(std::vector<std::string> argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Next line of its output, without the newline; nullopt at end of output
    // or when nothing came within the time limit.
    std::optional<std::string> read_line(std::chrono::milliseconds limit = std::chrono::seconds(5));
    void close_input() { child_->close_input(); }
    // Kills it without warning and waits for it to end.
    void kill();
    // Asks it to end (SIGTERM), so that it can clean up, and waits for it.
    void terminate();
    // Waits for it to end; its exit code, or -1 when it did not end normally.
    int wait();

  private:
    std::shared_ptr<platform::ChildProcess> child_;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string buffer_;
    bool ended_ = false;
};

}  // namespace camaralumo::testing
