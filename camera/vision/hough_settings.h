#pragma once
// The six parameters of the gradient Hough circle search. A plain record
// without any image library, so that code which only reads or overrides them
// (the command loop) needs no OpenCV.
namespace camaralumo {

// The detector applies the lower bounds (dp 0.1, minDist 1, param1 1, param2 1,
// radii 0) on every call.
struct HoughSettings {
    double dp = 1.2;
    int minDist = 20;
    int param1 = 100;  // also the upper threshold of the quality edge map
    int param2 = 30;
    int minRadius = 8;
    int maxRadius = 16;  // 0 or less: no upper bound (left to OpenCV)
    bool operator==(const HoughSettings&) const = default;
};

}  // namespace camaralumo
