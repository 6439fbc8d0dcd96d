#include "runtime/selection/circle_pick.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace camaralumo {

const cv::Scalar& selection_colour(size_t index) {
    static const std::array<cv::Scalar, SELECTION_MAX_CANDIDATES> palette{
        cv::Scalar(0, 255, 255), cv::Scalar(255, 0, 255), cv::Scalar(0, 200, 0),
        cv::Scalar(200, 200, 0)};
    return palette.at(index);
}

SelectionLayout selection_layout(const std::optional<cv::Rect>& camera_image, cv::Size frame) {
    SelectionLayout layout;
    layout.draw_area = camera_image.value_or(cv::Rect(100, 100, frame.width, frame.height));
    layout.letterbox = letterbox_geometry(frame, layout.draw_area.width, layout.draw_area.height);
    return layout;
}

std::optional<cv::Point> window_to_frame(const Letterbox& box, int x, int y) {
    if (!box.content.contains(cv::Point(x, y))) return std::nullopt;
    const double scale = std::max(box.scale, 1e-9);
    return cv::Point(static_cast<int>(std::nearbyint((x - box.content.x) / scale)),
                     static_cast<int>(std::nearbyint((y - box.content.y) / scale)));
}

std::optional<size_t> pick_circle(const std::vector<Circle>& circles, cv::Point p) {
    std::optional<size_t> best;
    long long best_d2 = 0;
    const size_t n = std::min(circles.size(), SELECTION_MAX_CANDIDATES);
    for (size_t i = 0; i < n; ++i) {
        const Circle& c = circles[i];
        const long long dx = p.x - c.x, dy = p.y - c.y;
        const long long d2 = dx * dx + dy * dy;
        const double reach = 1.2 * c.r;
        if (static_cast<double>(d2) > reach * reach) continue;
        if (!best || d2 < best_d2) {  // strictly nearer: the lower number keeps a tie
            best = i;
            best_d2 = d2;
        }
    }
    return best;
}

MarkOffset selection_offset(cv::Size frame, const Circle& picked, double px_per_mm) {
    const double dx = picked.x - frame.width / 2;
    const double dy = picked.y - frame.height / 2;
    if (std::isfinite(px_per_mm) && px_per_mm != 0.0) return {dx / px_per_mm, dy / px_per_mm};
    return {dx, dy};
}

cv::Mat selection_banner_image(const cv::Mat& frame, const std::vector<Circle>& circles) {
    cv::Mat image = frame.clone();
    const size_t n = std::min(circles.size(), SELECTION_MAX_CANDIDATES);
    for (size_t i = 0; i < n; ++i) {
        const Circle& c = circles[i];
        const cv::Scalar& colour = selection_colour(i);
        cv::circle(image, {c.x, c.y}, c.r, colour, 2);
        cv::circle(image, {c.x, c.y}, 2, colour, 3);
        cv::putText(image, "#" + std::to_string(i + 1), {c.x + 6, c.y - 6},
                    cv::FONT_HERSHEY_SIMPLEX, 0.6, colour, 2, cv::LINE_AA);
    }
    cv::rectangle(image, {0, 0}, {frame.cols, 32}, cv::Scalar(0, 0, 0), cv::FILLED);
    cv::putText(image, SELECTION_BANNER, {8, 22}, cv::FONT_HERSHEY_SIMPLEX, 0.6,
                cv::Scalar(255, 255, 255), 1, cv::LINE_AA);
    return image;
}

cv::Mat selection_confirmation_image(const cv::Mat& banner, const Circle& picked) {
    cv::Mat image = banner.clone();
    const cv::Scalar green(0, 255, 0);
    cv::circle(image, {picked.x, picked.y}, picked.r, green, 3);
    cv::putText(image, SELECTION_CONFIRMED, {8, banner.rows - 12}, cv::FONT_HERSHEY_SIMPLEX, 0.7,
                green, 2, cv::LINE_AA);
    return image;
}

}  // namespace camaralumo
