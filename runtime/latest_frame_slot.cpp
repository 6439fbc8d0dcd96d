#include "runtime/latest_frame_slot.h"

#include <algorithm>

#include "runtime/cnc_monitor.h"

namespace camaralumo {

void LatestFrameSlot::publish(std::shared_ptr<const CameraFrame> frame, double published_at) {
    const double at = published_at < 0.0 ? monotonic_now() : published_at;
    {
        std::lock_guard lock(lock_);
        frame_ = std::move(frame);
        ++sequence_;
        timestamp_ = at;
    }
    ready_.set();
}

void LatestFrameSlot::clear() {
    std::shared_ptr<const CameraFrame> dropped;  // freed outside the lock
    {
        std::lock_guard lock(lock_);
        dropped = std::move(frame_);
        frame_.reset();
    }
    ready_.clear();
}

LatestFrameSlot::Newest LatestFrameSlot::newest() const {
    std::lock_guard lock(lock_);
    return {frame_, sequence_, timestamp_};
}

long long LatestFrameSlot::sequence() const {
    std::lock_guard lock(lock_);
    return sequence_;
}

bool LatestFrameSlot::wait_for_fresh(long long previous_sequence, double timeout_s,
                                     double max_age_s, const Event& stop) {
    const double deadline = monotonic_now() + std::max(0.1, timeout_s);
    while (!stop.is_set()) {
        const double now = monotonic_now();
        if (now >= deadline) break;
        {
            std::lock_guard lock(lock_);
            if (sequence_ > previous_sequence && frame_ && now - timestamp_ <= max_age_s)
                return true;
        }
        ready_.wait_for(std::min(0.2, deadline - now));
        ready_.clear();
    }
    return false;
}

}  // namespace camaralumo
