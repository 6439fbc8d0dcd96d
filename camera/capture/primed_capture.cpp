#include "camera/capture/primed_capture.h"

namespace camaralumo {

PrimedCapture::PrimedCapture(std::unique_ptr<CaptureSource> inner, cv::Mat first_frame)
    : inner_(std::move(inner)),
      name_(backend_name_or_unknown(*inner_)),
      first_frame_(std::move(first_frame)) {}

PrimedCapture::~PrimedCapture() = default;

bool PrimedCapture::isOpened() {
    return inner_->isOpened();
}

FrameRead PrimedCapture::read() {
    {
        std::lock_guard lock(first_mutex_);
        if (holding_) {
            holding_ = false;
            return {true, std::move(first_frame_)};
        }
    }
    return inner_->read();
}

double PrimedCapture::get(int property) {
    return inner_->get(property);
}

bool PrimedCapture::set(int property, double value) {
    return inner_->set(property, value);
}

std::optional<ControlFlags> PrimedCapture::apply_controls(double exposure_ms, double gain_db) {
    return apply_capture_controls(*inner_, exposure_ms, gain_db);
}

CaptureInfo PrimedCapture::info() {
    return capture_info(*inner_);
}

void PrimedCapture::release() {
    {
        std::lock_guard lock(first_mutex_);
        holding_ = false;
        first_frame_.release();
    }
    inner_->release();
}

std::optional<std::string> PrimedCapture::last_error() const {
    return inner_->last_error();
}

}  // namespace camaralumo
