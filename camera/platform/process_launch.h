#pragma once
// Starting another program and following it while it runs: for the tools and
// tests that drive the programs from outside.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace camaralumo::platform {

struct LaunchOptions {
    // Variables set in the child's environment, over those of this process.
    std::vector<std::pair<std::string, std::string>> environment;
    // Files that receive standard output and standard error (created or
    // truncated); empty: the child shares this process's streams.
    std::filesystem::path stdout_file;
    std::filesystem::path stderr_file;
    // The child's working folder; empty: this process's.
    std::filesystem::path working_directory{};
};

class LaunchedProcess {
  public:
    // Starts argv[0] (a path; no shell) with the other elements as arguments.
    // Throws std::system_error when it cannot be started.
    explicit LaunchedProcess(const std::vector<std::string>& argv,
                             const LaunchOptions& options = {});
    // A child still running is killed and waited for.
    ~LaunchedProcess();
    LaunchedProcess(const LaunchedProcess&) = delete;
    LaunchedProcess& operator=(const LaunchedProcess&) = delete;

    int pid() const { return pid_; }
    // The exit code once the child has ended, waiting at most `seconds` for it;
    // nullopt while it still runs. Ended by a signal: 128 + the signal number.
    std::optional<int> wait_for(double seconds);
    // The console interrupt: SIGINT; on Windows CTRL_BREAK_EVENT to the child's
    // own process group.
    void interrupt();
    // Ends the child at once.
    void kill();

  private:
    int pid_ = -1;
    std::optional<int> exit_code_;
#ifdef _WIN32
    void* process_ = nullptr;
#endif
};

}  // namespace camaralumo::platform
