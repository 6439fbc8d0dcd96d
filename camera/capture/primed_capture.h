#pragma once
// PrimedCapture: hands the consumer the very frame that proved the source.
#include <memory>
#include <mutex>

#include "camera/capture/capture_source.h"

namespace camaralumo {

class PrimedCapture : public CaptureSource {
  public:
    PrimedCapture(std::unique_ptr<CaptureSource> inner, cv::Mat first_frame);
    ~PrimedCapture() override;

    bool isOpened() override;
    // The stored frame once, then the inner source's frames.
    FrameRead read() override;
    double get(int property) override;
    bool set(int property, double value) override;
    std::optional<ControlFlags> apply_controls(double exposure_ms, double gain_db) override;
    CaptureInfo info() override;
    void release() override;
    std::string backend_name() const override { return name_; }
    std::optional<std::string> last_error() const override;

  private:
    std::unique_ptr<CaptureSource> inner_;
    std::string name_;
    // A frame pump's forced release comes from another thread while its reader
    // may be inside read(), so the stored frame has a lock of its own; it is
    // never held while calling into the inner source.
    std::mutex first_mutex_;
    cv::Mat first_frame_;
    bool holding_ = true;
};

}  // namespace camaralumo
