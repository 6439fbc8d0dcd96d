#pragma once
// A scriptable CaptureSource for the wrapper and factory tests. Its state is
// shared, so a test can feed frames or unblock reads from outside while the
// source is owned (and maybe read on another thread) by a wrapper.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <string>

#include "camera/capture/capture_source.h"

namespace camaralumo::testing {

struct FakeState {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<cv::Mat> frames;  // one per read, oldest first
    // With no frame queued: true makes read() wait for a frame or release
    // (or, with ignore_release, for unblock); false gives (false, empty) at once.
    bool block = false;
    bool ignore_release = false;
    bool unblocked = false;
    std::string throw_on_read;  // non-empty: read() throws this text
    bool info_throws = false;
    int reads = 0;
    int releases = 0;
    bool released = false;
    bool reading = false;
    bool used_after_release = false;  // read() called again after release
    std::map<int, double> properties;
    std::map<int, double> accepted_sets;  // set() answers true for these ids
    std::optional<ControlFlags> own_controls;
    CaptureInfo info;
    std::optional<std::string> last_error;

    void push(cv::Mat frame) {
        {
            std::lock_guard lock(mutex);
            frames.push_back(std::move(frame));
        }
        changed.notify_all();
    }
    void unblock() {
        {
            std::lock_guard lock(mutex);
            unblocked = true;
        }
        changed.notify_all();
    }
};

inline cv::Mat solid_frame(int width, int height, int value = 128) {
    return cv::Mat(height, width, CV_8UC3, cv::Scalar(value, value, value));
}

class FakeSource : public CaptureSource {
  public:
    explicit FakeSource(std::shared_ptr<FakeState> state, std::string name = "fake")
        : state_(std::move(state)), name_(std::move(name)) {}

    bool isOpened() override {
        std::lock_guard lock(state_->mutex);
        return !state_->released;
    }
    FrameRead read() override {
        std::unique_lock lock(state_->mutex);
        FakeState& s = *state_;
        if (s.released) s.used_after_release = true;
        ++s.reads;
        if (!s.throw_on_read.empty()) throw CaptureError(s.throw_on_read);
        if (s.frames.empty() && s.block) {
            s.reading = true;
            s.changed.wait(lock, [&] {
                return !s.frames.empty() || s.unblocked || (s.released && !s.ignore_release);
            });
            s.reading = false;
        }
        if (s.frames.empty()) return {};
        cv::Mat frame = std::move(s.frames.front());
        s.frames.pop_front();
        return {true, std::move(frame)};
    }
    double get(int property) override {
        std::lock_guard lock(state_->mutex);
        auto it = state_->properties.find(property);
        return it == state_->properties.end() ? 0.0 : it->second;
    }
    bool set(int property, double value) override {
        std::lock_guard lock(state_->mutex);
        if (state_->accepted_sets.count(property) == 0) return false;
        state_->accepted_sets[property] = value;
        return true;
    }
    std::optional<ControlFlags> apply_controls(double, double) override {
        std::lock_guard lock(state_->mutex);
        return state_->own_controls;
    }
    CaptureInfo info() override {
        std::lock_guard lock(state_->mutex);
        if (state_->info_throws) throw CaptureError("info no disponible");
        return state_->info;
    }
    void release() override {
        {
            std::lock_guard lock(state_->mutex);
            ++state_->releases;
            state_->released = true;
        }
        state_->changed.notify_all();
    }
    std::string backend_name() const override { return name_; }
    std::optional<std::string> last_error() const override {
        std::lock_guard lock(state_->mutex);
        return state_->last_error;
    }

  private:
    std::shared_ptr<FakeState> state_;
    std::string name_;
};

}  // namespace camaralumo::testing
