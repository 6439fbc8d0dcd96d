#pragma once
// The latest-frame slot: the newest raw camera frame, its sequence number and
// the monotonic time it was published, under one lock, plus an event set after
// each publication. The camera view is the only writer; the command loop and
// the measurement read it. A published frame is immutable, so readers share it
// instead of copying it while holding the lock.
#include <memory>
#include <mutex>

#include "runtime/camera_frame.h"
#include "runtime/event.h"

namespace camaralumo {

class LatestFrameSlot {
  public:
    struct Newest {
        std::shared_ptr<const CameraFrame> frame;  // null when no view publishes
        long long sequence = 0;
        double timestamp = 0.0;  // monotonic seconds
    };

    // Stores `frame` (the writer hands over its private copy), counts it and
    // stamps it with `published_at` (monotonic seconds; now when negative),
    // then wakes the waiters.
    void publish(std::shared_ptr<const CameraFrame> frame, double published_at = -1.0);
    // No frame any more (the view closed) and no pending wake-up; the sequence
    // number is never reset, so an older number never looks fresh again.
    void clear();
    // Drops a pending wake-up, before a new view starts publishing.
    void clear_ready() { ready_.clear(); }

    Newest newest() const;
    long long sequence() const;

    // True as soon as the slot holds a frame numbered above `previous_sequence`
    // and at most `max_age_s` old; false after `timeout_s` (at least 0.1 s) or
    // once `stop` is set. The event only shortens the wait: the number and the
    // age decide.
    bool wait_for_fresh(long long previous_sequence, double timeout_s, double max_age_s,
                        const Event& stop);

  private:
    mutable std::mutex lock_;
    std::shared_ptr<const CameraFrame> frame_;
    long long sequence_ = 0;
    double timestamp_ = 0.0;
    Event ready_;
};

}  // namespace camaralumo
