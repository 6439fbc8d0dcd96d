#include "tests/support/child_process.h"

#include <filesystem>

namespace camaralumo::testing {
namespace {

std::string locate(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
        const auto candidate = std::filesystem::path(dir) / program;
        if (std::filesystem::exists(candidate)) return candidate.string();
    }
    return program;
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv) {
    argv[0] = locate(argv[0]);
    child_ = platform::ChildProcess::spawn(argv);
    reader_ = std::thread([this] {
        char chunk[4096];
        for (;;) {
            size_t n = 0;
            try {
                n = child_->read_output(chunk, sizeof chunk);
            } catch (const platform::ChildProcessError&) {
                n = 0;
            }
            std::lock_guard lock(mutex_);
            if (n == 0) {
                ended_ = true;
                changed_.notify_all();
                return;
            }
            buffer_.append(chunk, n);
            changed_.notify_all();
        }
    });
}

ChildProcess::~ChildProcess() {
    kill();
    if (reader_.joinable()) reader_.join();
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    const bool got = changed_.wait_for(
        lock, limit, [this] { return ended_ || buffer_.find('\n') != std::string::npos; });
    const size_t eol = buffer_.find('\n');
    if (!got || eol == std::string::npos) return std::nullopt;
    std::string line = buffer_.substr(0, eol);
    buffer_.erase(0, eol + 1);
    // A Windows child writes its standard output in text mode: CR LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

void ChildProcess::kill() {
    if (!child_->exit_code()) child_->kill();
    child_->wait_for_exit(10.0);
}

void ChildProcess::terminate() {
    if (!child_->exit_code()) child_->terminate();
    if (!child_->wait_for_exit(10.0)) kill();
}

int ChildProcess::wait() {
    child_->wait_for_exit(60.0);
    const auto code = child_->exit_code();
    return code && *code < 128 ? *code : -1;
}

}  // namespace camaralumo::testing
