#pragma once
// The image the camera view publishes in the latest-frame slot.
#include <opencv2/core/mat.hpp>

#include "runtime/camera_frame.h"

namespace camaralumo {

struct MatFrame : CameraFrame {
    explicit MatFrame(cv::Mat i) : image(std::move(i)) {}
    const cv::Mat image;  // a private copy, taken before any drawing
};

// The image of a published frame; empty for a frame of another kind.
inline cv::Mat frame_image(const CameraFrame* frame) {
    const auto* mat = dynamic_cast<const MatFrame*>(frame);
    return mat != nullptr ? mat->image : cv::Mat();
}

}  // namespace camaralumo
