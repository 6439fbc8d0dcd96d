#pragma once
// LatestFrameCapture: a frame pump for network cameras. A reader thread drains
// the inner source as fast as frames arrive and keeps only the newest one, so
// the consumer never works on frames queued in the stream.
//
// Two locks, never held together: the condition's lock guards the latest frame,
// the counters, the snapshot and the property cache; the I/O lock serialises
// every call into the inner source.
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "camera/capture/capture_source.h"

namespace camaralumo {

class LatestFrameCapture : public CaptureSource {
  public:
    // Takes the inner source's info and five properties, then starts the
    // reader thread "LatestFrame-<backend>".
    explicit LatestFrameCapture(std::unique_ptr<CaptureSource> inner);
    ~LatestFrameCapture() override;

    bool isOpened() override;
    // Waits up to kReadWait for a frame newer than the last one delivered.
    FrameRead read() override;
    double get(int property) override;
    bool set(int property, double value) override;
    std::optional<ControlFlags> apply_controls(double exposure_ms, double gain_db) override;
    // The snapshot plus the pump's counters; never touches the device.
    CaptureInfo info() override;
    // Stops the reader (0.25 s), else releases the inner source under it and
    // gives it 3.25 s more.
    void release() override;
    std::string backend_name() const override { return name_; }
    std::optional<std::string> last_error() const override;

    static constexpr std::chrono::milliseconds kReadWait{1250};
    static constexpr std::chrono::milliseconds kJoinWait{250};
    static constexpr std::chrono::milliseconds kForcedJoinWait{3250};

  private:
    struct State;
    static void reader_loop(const std::shared_ptr<State>& state);

    // Shared with the reader thread, which may outlive this object when it
    // stays blocked in a read after release.
    std::shared_ptr<State> state_;
    std::thread reader_;
    std::string name_;
};

}  // namespace camaralumo
