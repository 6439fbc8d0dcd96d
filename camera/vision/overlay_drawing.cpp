#include "camera/vision/overlay_drawing.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <opencv2/imgproc.hpp>

namespace camaralumo {
namespace {

constexpr int kHudMargin = 8;
constexpr int kHudLineHeight = 22;
constexpr int kHudMinWidth = 280;
constexpr int kHudFirstBaseline = kHudMargin + 16;
constexpr int kHudFont = cv::FONT_HERSHEY_SIMPLEX;
constexpr double kHudFontScale = 0.6;
constexpr int kHudThickness = 1;
// The thickest line OpenCV draws: cv::line and cv::circle assert thickness <=
// MAX_THICKNESS, 32767 (modules/imgproc/src/drawing.cpp).
constexpr int kMaxThickness = 32767;

// A setting cut towards zero to a whole number (NaN counts as 0).
int cut(double v) {
    if (std::isnan(v)) return 0;
    return static_cast<int>(std::clamp(v, static_cast<double>(std::numeric_limits<int>::min()),
                                       static_cast<double>(std::numeric_limits<int>::max())));
}

cv::Scalar bgr(Colour c) {
    return cv::Scalar(c.b, c.g, c.r);
}

}  // namespace

cv::Mat& draw_center_cross(cv::Mat& frame, Colour colour, double thickness) {
    const int w = frame.cols;
    const int h = frame.rows;
    const int t = std::clamp(cut(thickness), 1, kMaxThickness);
    cv::line(frame, {w / 2, 0}, {w / 2, h}, bgr(colour), t);
    cv::line(frame, {0, h / 2}, {w, h / 2}, bgr(colour), t);
    return frame;
}

cv::Mat& draw_center_circle(cv::Mat& frame, double diameter, Colour colour, double thickness) {
    const int radius = std::max(1, cut(diameter) / 2);
    cv::circle(frame, {frame.cols / 2, frame.rows / 2}, radius, bgr(colour),
               std::min(cut(thickness), kMaxThickness));
    return frame;
}

cv::Mat& draw_colored_hud(cv::Mat& frame, const std::vector<HudEntry>& entries, cv::Point origin,
                          double opacity) {
    if (entries.empty()) return frame;
    int widest = 0;
    for (const auto& e : entries) {
        int baseline = 0;
        widest = std::max(
            widest,
            cv::getTextSize(e.text, kHudFont, kHudFontScale, kHudThickness, &baseline).width);
    }
    const int width = std::max(kHudMinWidth, widest + 2 * kHudMargin);
    const int height = 2 * kHudMargin + kHudLineHeight * static_cast<int>(entries.size());

    // The filled rectangle includes both corners. Blending a black copy over
    // the whole frame leaves every pixel outside it as it was, so only the
    // part of the box inside the frame is blended.
    const cv::Rect box = cv::Rect(origin.x, origin.y, width + 1, height + 1) &
                         cv::Rect(0, 0, frame.cols, frame.rows);
    if (!box.empty()) {
        cv::Mat area = frame(box);
        const cv::Mat black = cv::Mat::zeros(area.size(), area.type());
        cv::addWeighted(black, opacity, area, 1.0 - opacity, 0.0, area);
    }

    int baseline_y = origin.y + kHudFirstBaseline;
    for (const auto& e : entries) {
        cv::putText(frame, e.text, {origin.x + kHudMargin, baseline_y}, kHudFont, kHudFontScale,
                    bgr(e.colour), kHudThickness, cv::LINE_AA);
        baseline_y += kHudLineHeight;
    }
    return frame;
}

}  // namespace camaralumo
