#pragma once
// The manual mark selection window: the operator picks the mark among the
// circles that passed quality control, on a window laid exactly over the
// camera image, or cancels with Escape, q or Q.
#include <opencv2/core/mat.hpp>
#include <string>
#include <vector>

#include "camera/vision/circle_detection.h"
#include "runtime/cnc_monitor.h"

namespace camaralumo {

// Runs on the command loop's thread while the camera view goes on: the camera
// window is moved out of sight (not hidden, which would end the view) and put
// back afterwards. Waits without a time limit for a click on one of the first
// four circles or a cancel key. Answers the picked centre's offset from the
// frame centre in image axes, divided by `px_per_mm` unless that is 0, or
// 9999, 9999 on cancel, without a frame or without circles. The selection
// window is always destroyed; a window failure reaches the caller.
MarkOffset _ui_select_circle(const cv::Mat& frame, const std::vector<Circle>& circles,
                             const std::string& camera_window, double px_per_mm);

}  // namespace camaralumo
