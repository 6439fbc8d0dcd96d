#pragma once
// Sub-pixel centres of accepted marks. The Hough transform gives whole-pixel
// centres; this step takes the edge points of the mark inside the quality
// band, moves each to the maximum of the gradient along its direction and
// fits a circle to them by geometric least squares. It never decides which
// circles are accepted: a failed fit keeps the whole-pixel circle.
#include <cstddef>
#include <opencv2/core.hpp>
#include <string_view>
#include <vector>

#include "camera/vision/circle_detection.h"

namespace camaralumo {

std::string_view refine_outcome_name(RefineOutcome outcome);

// How many circles ended each way.
struct RefineCounts {
    std::size_t refined = 0;
    std::size_t too_few_edge_points = 0;
    std::size_t fit_failed = 0;
    std::size_t moved_too_far = 0;
    void add(RefineOutcome outcome);
    std::size_t kept_whole_pixel() const {
        return too_few_edge_points + fit_failed + moved_too_far;
    }
};

// Where edge points are looked for. Points are taken within `band_px` (at
// least 1) of the circle's outline, where the gradient magnitude reaches
// `edge_threshold` (on the scale of a 3x3 Sobel); the fitted centre and
// radius may each move at most `band_px` from the circle's.
struct RefineSettings {
    int band_px = 2;
    double edge_threshold = 50.0;
};

// The band of the quality control (edge_tol_px) and the lower threshold of
// its edge map (param1 / 2).
RefineSettings refine_settings(const HoughSettings& hough, const QualitySettings& quality);

// Refines one circle on an 8-bit grey, BGR or BGRA frame.
RefinedCircle refine_circle(const cv::Mat& frame, const Circle& circle,
                            const RefineSettings& settings);

// Refines every circle in the given order; adds each outcome to `counts`
// when given.
std::vector<RefinedCircle> refine_circles(const cv::Mat& frame, const std::vector<Circle>& circles,
                                          const RefineSettings& settings,
                                          RefineCounts* counts = nullptr);

}  // namespace camaralumo
