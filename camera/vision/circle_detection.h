#pragma once
// Fiducial mark detection: a Hough circle search proposes candidates and a
// quality control measures each one on the grey image and an edge map, keeping
// only well-formed, high-contrast circles. Also the letterboxing of frames into
// a window. Pure functions: nothing is kept between calls.
#include <opencv2/core.hpp>
#include <utility>
#include <vector>

#include "camera/vision/detection_result.h"
#include "camera/vision/hough_settings.h"
#include "camera/vision/quality_settings.h"

namespace camaralumo {

// Most candidates examined per frame.
inline constexpr std::size_t kMaxCandidates = 128;

// Finds the marks in an 8-bit grey, BGR or BGRA frame. An empty frame, or one
// where the transform finds nothing, gives an empty result. OpenCV failures
// reach the caller.
DetectionResult detect_circles(const cv::Mat& frame, const HoughSettings& hough,
                               const QualitySettings& quality);

// The transform's raw circles as candidates: largest radius first (ties keep
// their order), at most kMaxCandidates, each value rounded half to even.
std::vector<Circle> candidates_from_hough(const std::vector<cv::Vec3f>& found);

// The edge map the quality control works on: Canny with thresholds param1 / 2
// and param1 (after its lower bound), L2 gradient, aperture 3.
cv::Mat quality_edge_map(const cv::Mat& grey, int param1);

// Measures one candidate on a grey image and its edge map (same size, CV_8U,
// 0 or non-zero). Regions falling outside the image count only their inside part.
CircleMetrics circle_metrics(const cv::Mat& grey, const cv::Mat& edges, const Circle& c,
                             const QualitySettings& quality);

// The enabled tests in order: edge support, inside deviation, inside edge
// density, contrast, circularity, axis ratio. A value equal to its limit passes.
bool circle_passes_quality(const CircleMetrics& m, const QualitySettings& quality);

// The circles that pass, in the given order, with their metrics.
std::pair<std::vector<Circle>, std::vector<CircleMetrics>> filter_circles_quality(
    const cv::Mat& grey, const cv::Mat& edges, const std::vector<Circle>& circles,
    const QualitySettings& quality);

// Where fit_frame_keep_aspect puts an image on its canvas: the scale (the
// smaller of the two ratios) and the content rectangle (size = image size
// times scale, rounded half to even, at least 1 and at most the canvas; origin
// = half the spare room, rounded down). Canvas sizes below 1 count as 1.
struct Letterbox {
    double scale = 1.0;
    cv::Rect content;
};
Letterbox letterbox_geometry(cv::Size image, int width, int height);

// Scales an image into width x height without distortion and centres it on a
// canvas of exactly that size. A multi-channel canvas takes the background's
// components (missing ones 0, but a missing alpha is opaque); a grey canvas is 0.
// An empty image is given back unchanged; the input is never modified.
cv::Mat fit_frame_keep_aspect(const cv::Mat& image, int width, int height,
                              const std::vector<double>& background = {0.0, 0.0, 0.0});

}  // namespace camaralumo
