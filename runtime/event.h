#pragma once
// A flag that threads can wait for: set once, seen by every waiter, cleared
// explicitly (a manual-reset event).
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace camaralumo {

class Event {
  public:
    void set() {
        {
            std::lock_guard lock(mutex_);
            set_ = true;
        }
        changed_.notify_all();
    }
    void clear() {
        std::lock_guard lock(mutex_);
        set_ = false;
    }
    bool is_set() const {
        std::lock_guard lock(mutex_);
        return set_;
    }
    // Waits at most `seconds` (monotonic clock) for the flag; answers whether it is set.
    bool wait_for(double seconds) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                                 [this] { return set_; });
    }
    void wait() const {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return set_; });
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool set_ = false;
};

}  // namespace camaralumo
