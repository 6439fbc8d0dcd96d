#pragma once
// An unbounded first-in first-out queue of text lines: one thread appends, the
// holder of the bridge client's lock takes lines with a time-out.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace camaralumo {

class LineQueue {
  public:
    void push(std::string line) {
        {
            std::lock_guard lock(mutex_);
            lines_.push_back(std::move(line));
        }
        ready_.notify_one();
    }

    // The oldest line, waiting up to `timeout_s` seconds for one; nullopt when none came.
    std::optional<std::string> pop_for(double timeout_s) {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_for(lock, std::chrono::duration<double>(timeout_s),
                             [this] { return !lines_.empty(); }))
            return std::nullopt;
        std::string line = std::move(lines_.front());
        lines_.pop_front();
        return line;
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::string> lines_;
};

}  // namespace camaralumo
