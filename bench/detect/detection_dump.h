#pragma once
// A detection result as text, one line per candidate and per accepted circle,
// every metric written exactly (hexadecimal floating point), so that two
// results can be compared byte for byte and a difference shows where it is.
#include <opencv2/core.hpp>
#include <string>

#include "camera/vision/circle_detection.h"

namespace camaralumo::bench {

// The Hough settings of a fresh configuration file, with which the benchmark
// and the recorded results run.
HoughSettings configured_hough_settings();

// "pixels W H HASH": the picture's size and a 64-bit FNV-1a hash of its rows.
std::string describe_pixels(const cv::Mat& image);

// "candidate X Y R" lines, then "accepted X Y R" followed by the eight metrics.
std::string describe_detection(const DetectionResult& result);

}  // namespace camaralumo::bench
