#pragma once
// Frame rate over a sliding window of the last 31 frame times.
#include <chrono>
#include <deque>

namespace camaralumo {

class FrameRateMeter {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kWindow = 31;

    void add(Clock::time_point t = Clock::now()) {
        times_.push_back(t);
        if (times_.size() > kWindow) times_.pop_front();
        if (times_.size() >= 2) {
            double span = std::chrono::duration<double>(times_.back() - times_.front()).count();
            if (span > 0) measured_ = static_cast<double>(times_.size() - 1) / span;
        }
    }
    // The measured rate, or 0.0 while there is none.
    double measured() const { return measured_; }
    void clear() {
        times_.clear();
        measured_ = 0.0;
    }

  private:
    std::deque<Clock::time_point> times_;
    double measured_ = 0.0;
};

}  // namespace camaralumo
