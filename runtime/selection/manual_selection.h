#pragma once
// The manual mark selection window: the operator picks the mark among the
// circles that passed quality control, on a window laid exactly over the
// camera image, or cancels with Escape, q or Q.
#include <functional>
#include <opencv2/core/mat.hpp>
#include <string>
#include <vector>

#include "camera/vision/circle_detection.h"
#include "runtime/cnc_monitor.h"

namespace camaralumo {

// What else ends the wait for the operator.
struct SelectionLimits {
    // Seconds after which the selection gives up; 0: no limit.
    double timeout_s = 0.0;
    // Asked between waits for a key; true when the program is stopping.
    std::function<bool()> stopping;
};

// Runs on the command loop's thread while the camera view goes on: the camera
// window is moved out of sight (not hidden, which would end the view) and put
// back afterwards. Waits for a click on one of the first four circles, a
// cancel key, the selection window closed by its frame, a stop or the time-out
// of `limits`. Answers the picked centre's offset from the frame centre in
// image axes, divided by `px_per_mm` unless that is 0; 9999, 9999 without a
// frame or without circles and whenever the wait ends without a pick (each
// such end is logged but for a cancel key). The selection window is always
// destroyed; a window failure reaches the caller.
MarkOffset _ui_select_circle(const cv::Mat& frame, const std::vector<Circle>& circles,
                             const std::string& camera_window, double px_per_mm,
                             const SelectionLimits& limits = {});

}  // namespace camaralumo
