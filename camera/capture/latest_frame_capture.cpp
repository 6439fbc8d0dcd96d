#include "camera/capture/latest_frame_capture.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <opencv2/videoio.hpp>

#include "camera/platform/threads.h"

namespace camaralumo {

using Clock = std::chrono::steady_clock;

struct LatestFrameCapture::State {
    std::shared_ptr<CaptureSource> inner;
    std::mutex io_mutex;

    std::mutex mutex;  // the condition's lock
    std::condition_variable changed;
    cv::Mat latest;
    unsigned long long sequence = 0;
    unsigned long long delivered_sequence = 0;
    unsigned long long delivered_count = 0;
    unsigned long long dropped = 0;
    std::optional<std::string> reader_error;
    bool released = false;
    bool reader_done = false;
    CaptureInfo snapshot;
    std::map<int, double> properties;
};

namespace {

constexpr int kCachedProperties[] = {cv::CAP_PROP_FRAME_WIDTH, cv::CAP_PROP_FRAME_HEIGHT,
                                     cv::CAP_PROP_FPS, cv::CAP_PROP_EXPOSURE, cv::CAP_PROP_GAIN};

}  // namespace

LatestFrameCapture::LatestFrameCapture(std::unique_ptr<CaptureSource> inner)
    : state_(std::make_shared<State>()), name_(backend_name_or_unknown(*inner)) {
    state_->inner = std::move(inner);
    state_->snapshot = capture_info(*state_->inner);
    for (int property : kCachedProperties) {
        double value = 0.0;
        try {
            value = state_->inner->get(property);
        } catch (...) {
        }
        state_->properties[property] = value;
    }
    std::string thread_name = "LatestFrame-" + name_;
    reader_ = std::thread([state = state_, thread_name] {
        platform::set_current_thread_name(thread_name);
        reader_loop(state);
    });
}

LatestFrameCapture::~LatestFrameCapture() {
    release();
    if (reader_.joinable()) reader_.detach();
}

void LatestFrameCapture::reader_loop(const std::shared_ptr<State>& state) {
    auto next_refresh = Clock::now() + std::chrono::seconds(1);
    for (;;) {
        {
            std::lock_guard lock(state->mutex);
            if (state->released) break;
        }
        FrameRead got;
        std::optional<std::string> failure;
        {
            std::lock_guard io(state->io_mutex);
            try {
                got = state->inner->read();
            } catch (...) {
                got = {};
                failure = current_failure_text();
            }
        }
        bool released;
        {
            std::lock_guard lock(state->mutex);
            if (failure) state->reader_error = failure;
            released = state->released;
        }
        // After a forced release the inner source is no longer ours to use.
        if (released) break;
        if (!got.ok || got.frame.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        CaptureInfo refreshed;
        if (Clock::now() >= next_refresh) {
            next_refresh = Clock::now() + std::chrono::seconds(1);
            std::lock_guard io(state->io_mutex);
            try {
                refreshed = capture_info(*state->inner);
            } catch (...) {
            }
        }
        {
            std::lock_guard lock(state->mutex);
            state->properties[cv::CAP_PROP_FRAME_WIDTH] = got.frame.cols;
            state->properties[cv::CAP_PROP_FRAME_HEIGHT] = got.frame.rows;
            state->latest = std::move(got.frame);
            ++state->sequence;
            if (!refreshed.empty()) state->snapshot = std::move(refreshed);
            state->reader_error.reset();
        }
        state->changed.notify_all();
    }
    {
        std::lock_guard lock(state->mutex);
        state->reader_done = true;
    }
    state->changed.notify_all();
}

bool LatestFrameCapture::isOpened() {
    std::lock_guard lock(state_->mutex);
    return !state_->released;
}

FrameRead LatestFrameCapture::read() {
    std::unique_lock lock(state_->mutex);
    State& s = *state_;
    s.changed.wait_for(lock, kReadWait,
                       [&] { return s.released || s.sequence > s.delivered_sequence; });
    if (s.released || s.sequence <= s.delivered_sequence || s.latest.empty()) return {};
    s.dropped += s.sequence - s.delivered_sequence - 1;
    s.delivered_sequence = s.sequence;
    ++s.delivered_count;
    // The reader puts every new frame into a buffer of its own, so this one is
    // never written again and can be handed out without a copy.
    return {true, s.latest};
}

double LatestFrameCapture::get(int property) {
    {
        std::lock_guard lock(state_->mutex);
        auto it = state_->properties.find(property);
        if (it != state_->properties.end()) return it->second;
    }
    std::lock_guard io(state_->io_mutex);
    try {
        return state_->inner->get(property);
    } catch (...) {
        return 0.0;
    }
}

bool LatestFrameCapture::set(int property, double value) {
    bool accepted = false;
    {
        std::lock_guard io(state_->io_mutex);
        try {
            accepted = state_->inner->set(property, value);
        } catch (...) {
            return false;
        }
    }
    if (accepted) {
        std::lock_guard lock(state_->mutex);
        state_->properties[property] = value;
    }
    return accepted;
}

std::optional<ControlFlags> LatestFrameCapture::apply_controls(double exposure_ms, double gain_db) {
    std::lock_guard io(state_->io_mutex);
    try {
        return apply_capture_controls(*state_->inner, exposure_ms, gain_db);
    } catch (...) {
        return ControlFlags{};
    }
}

CaptureInfo LatestFrameCapture::info() {
    std::lock_guard lock(state_->mutex);
    CaptureInfo out = state_->snapshot;
    out.set("buffer_mode", std::string("solo ultimo fotograma"));
    out.set("frames_acquired", static_cast<long long>(state_->sequence));
    out.set("frames_delivered", static_cast<long long>(state_->delivered_count));
    out.set("frames_dropped", static_cast<long long>(state_->dropped));
    if (state_->reader_error) out.set("reader_error", *state_->reader_error);
    return out;
}

void LatestFrameCapture::release() {
    State& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        if (s.released) return;
        s.released = true;
    }
    s.changed.notify_all();

    bool ended;
    {
        std::unique_lock lock(s.mutex);
        ended = s.changed.wait_for(lock, kJoinWait, [&] { return s.reader_done; });
    }
    if (ended) {
        std::lock_guard io(s.io_mutex);
        try {
            s.inner->release();
        } catch (...) {
        }
    } else {
        // The reader is blocked inside a read: releasing the source under it
        // (a socket shut down, a request marked closed) makes that read return.
        try {
            s.inner->release();
        } catch (...) {
        }
        std::unique_lock lock(s.mutex);
        ended = s.changed.wait_for(lock, kForcedJoinWait, [&] { return s.reader_done; });
    }
    if (reader_.joinable()) {
        if (ended)
            reader_.join();
        else
            reader_.detach();  // it owns a share of the state and stops after its read
    }
    std::lock_guard lock(s.mutex);
    s.latest.release();
}

std::optional<std::string> LatestFrameCapture::last_error() const {
    return state_->inner->last_error();
}

}  // namespace camaralumo
