#include "camera/vision/subpixel_refinement.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <opencv2/imgproc.hpp>

namespace camaralumo {
namespace {

struct Point2 {
    double x;
    double y;
};

struct Fit {
    double x;
    double y;
    double r;
};

// The gradient's direction must lie within about 35 degrees of the radius.
constexpr double kMinRadialCosine = 0.82;
// Edge points weaker than this share of the band's strongest are noise.
constexpr double kMinMagnitudeShare = 0.25;
// At least this many points, and this share of the circumference in pixels.
constexpr std::size_t kMinEdgePoints = 12;
constexpr double kMinOutlineShare = 0.35;
// Residuals beyond this many robust deviations (but never within the floor)
// are dropped before the second fit.
constexpr double kOutlierSigmas = 3.0;
constexpr double kOutlierFloorPx = 0.3;

cv::Mat to_grey(const cv::Mat& frame) {
    if (frame.channels() == 1) return frame;
    cv::Mat grey;
    cv::cvtColor(frame, grey, frame.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
    return grey;
}

// Bilinear sample of a CV_32F image; the caller keeps (x, y) one pixel inside.
double sample(const cv::Mat& img, double x, double y) {
    const int x0 = static_cast<int>(std::floor(x));
    const int y0 = static_cast<int>(std::floor(y));
    const double fx = x - x0;
    const double fy = y - y0;
    const float* r0 = img.ptr<float>(y0);
    const float* r1 = img.ptr<float>(y0 + 1);
    return (1 - fy) * ((1 - fx) * r0[x0] + fx * r0[x0 + 1]) +
           fy * ((1 - fx) * r1[x0] + fx * r1[x0 + 1]);
}

// Edge points around the circle, in frame coordinates: pixels of the band
// whose gradient is strong, roughly radial and a maximum along its own
// direction, each moved to the vertex of the parabola through the magnitude
// one pixel behind, at and one pixel ahead.
std::vector<Point2> edge_points(const cv::Mat& grey, const Circle& c, int band, double threshold) {
    std::vector<Point2> out;
    const int half = c.r + band + 2;
    const cv::Rect roi = cv::Rect(c.x - half, c.y - half, 2 * half + 1, 2 * half + 1) &
                         cv::Rect(0, 0, grey.cols, grey.rows);
    if (roi.width < 5 || roi.height < 5) return out;
    cv::Mat gx, gy, mag;
    // The filters read the frame's pixels around the region, not a replica.
    cv::Sobel(grey(roi), gx, CV_32F, 1, 0, 3);
    cv::Sobel(grey(roi), gy, CV_32F, 0, 1, 3);
    cv::magnitude(gx, gy, mag);

    const double lo = std::max(0, c.r - band);
    const double hi = c.r + band;
    const double cx = c.x - roi.x;
    const double cy = c.y - roi.y;
    double strongest = 0.0;
    for (int y = 1; y < roi.height - 1; ++y) {
        for (int x = 1; x < roi.width - 1; ++x) {
            const double d = std::hypot(x - cx, y - cy);
            if (d >= lo && d <= hi) strongest = std::max(strongest, double{mag.at<float>(y, x)});
        }
    }
    if (strongest <= 0.0) return out;
    const double floor = std::max(threshold, kMinMagnitudeShare * strongest);

    for (int y = 2; y < roi.height - 2; ++y) {
        const float* gxr = gx.ptr<float>(y);
        const float* gyr = gy.ptr<float>(y);
        const float* mr = mag.ptr<float>(y);
        for (int x = 2; x < roi.width - 2; ++x) {
            const double m = mr[x];
            if (m < floor) continue;
            const double dx = x - cx;
            const double dy = y - cy;
            const double d = std::hypot(dx, dy);
            if (d < lo || d > hi || d == 0.0) continue;
            const double nx = gxr[x] / m;
            const double ny = gyr[x] / m;
            if (std::abs(nx * dx + ny * dy) / d < kMinRadialCosine) continue;
            const double behind = sample(mag, x - nx, y - ny);
            const double ahead = sample(mag, x + nx, y + ny);
            if (m < behind || m < ahead) continue;
            const double curvature = behind - 2.0 * m + ahead;
            if (curvature >= 0.0) continue;
            const double t = std::clamp(0.5 * (behind - ahead) / curvature, -0.5, 0.5);
            out.push_back({roi.x + x + t * nx, roi.y + y + t * ny});
        }
    }
    return out;
}

// Gauss-Newton on the distances of the points to the circle, from `start`.
bool fit_circle(const std::vector<Point2>& pts, Fit start, Fit& out) {
    Fit f = start;
    for (int iter = 0; iter < 30; ++iter) {
        double a[3][3] = {};
        double b[3] = {};
        for (const Point2& p : pts) {
            const double dx = p.x - f.x;
            const double dy = p.y - f.y;
            const double d = std::hypot(dx, dy);
            if (d < 1e-9) return false;
            const double j[3] = {-dx / d, -dy / d, -1.0};
            const double res = d - f.r;
            for (int i = 0; i < 3; ++i) {
                b[i] -= j[i] * res;
                for (int k = 0; k < 3; ++k) a[i][k] += j[i] * j[k];
            }
        }
        const cv::Matx33d am(a[0][0], a[0][1], a[0][2], a[1][0], a[1][1], a[1][2], a[2][0], a[2][1],
                             a[2][2]);
        cv::Vec3d step;
        if (!cv::solve(am, cv::Vec3d(b[0], b[1], b[2]), step, cv::DECOMP_CHOLESKY)) return false;
        f.x += step[0];
        f.y += step[1];
        f.r += step[2];
        if (!std::isfinite(f.x) || !std::isfinite(f.y) || !std::isfinite(f.r) || f.r <= 0.0)
            return false;
        if (std::abs(step[0]) + std::abs(step[1]) + std::abs(step[2]) < 1e-7) {
            out = f;
            return true;
        }
    }
    return false;
}

// Drops the points whose residual is far beyond the robust spread of all.
std::vector<Point2> without_outliers(const std::vector<Point2>& pts, const Fit& f) {
    std::vector<double> res(pts.size());
    for (std::size_t i = 0; i < pts.size(); ++i)
        res[i] = std::abs(std::hypot(pts[i].x - f.x, pts[i].y - f.y) - f.r);
    std::vector<double> sorted = res;
    const auto mid = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
    std::nth_element(sorted.begin(), mid, sorted.end());
    const double cut = std::max(kOutlierFloorPx, kOutlierSigmas * 1.4826 * *mid);
    std::vector<Point2> kept;
    kept.reserve(pts.size());
    for (std::size_t i = 0; i < pts.size(); ++i)
        if (res[i] <= cut) kept.push_back(pts[i]);
    return kept;
}

RefinedCircle whole_pixel(const Circle& c, RefineOutcome why) {
    return {static_cast<double>(c.x), static_cast<double>(c.y), static_cast<double>(c.r), why, 0};
}

RefinedCircle refine_grey(const cv::Mat& grey, const Circle& c, const RefineSettings& settings) {
    const int band = std::max(1, settings.band_px);
    const std::size_t needed = std::max(
        kMinEdgePoints,
        static_cast<std::size_t>(kMinOutlineShare * 2.0 * std::numbers::pi * std::max(1, c.r)));
    std::vector<Point2> pts = edge_points(grey, c, band, settings.edge_threshold);
    if (pts.size() < needed) return whole_pixel(c, RefineOutcome::too_few_edge_points);

    const Fit start{static_cast<double>(c.x), static_cast<double>(c.y),
                    static_cast<double>(std::max(1, c.r))};
    Fit first{};
    if (!fit_circle(pts, start, first)) return whole_pixel(c, RefineOutcome::fit_failed);
    pts = without_outliers(pts, first);
    if (pts.size() < needed) return whole_pixel(c, RefineOutcome::too_few_edge_points);
    Fit final_fit{};
    if (!fit_circle(pts, first, final_fit)) return whole_pixel(c, RefineOutcome::fit_failed);

    if (std::hypot(final_fit.x - c.x, final_fit.y - c.y) > band ||
        std::abs(final_fit.r - c.r) > band)
        return whole_pixel(c, RefineOutcome::moved_too_far);
    return {final_fit.x, final_fit.y, final_fit.r, RefineOutcome::refined, pts.size()};
}

}  // namespace

std::string_view refine_outcome_name(RefineOutcome outcome) {
    switch (outcome) {
        case RefineOutcome::refined:
            return "refined";
        case RefineOutcome::too_few_edge_points:
            return "too_few_edge_points";
        case RefineOutcome::fit_failed:
            return "fit_failed";
        case RefineOutcome::moved_too_far:
            return "moved_too_far";
    }
    return "unknown";
}

void RefineCounts::add(RefineOutcome outcome) {
    switch (outcome) {
        case RefineOutcome::refined:
            ++refined;
            break;
        case RefineOutcome::too_few_edge_points:
            ++too_few_edge_points;
            break;
        case RefineOutcome::fit_failed:
            ++fit_failed;
            break;
        case RefineOutcome::moved_too_far:
            ++moved_too_far;
            break;
    }
}

RefineSettings refine_settings(const HoughSettings& hough, const QualitySettings& quality) {
    return {std::max(1, quality.edge_tol_px), std::max(1, hough.param1) * 0.5};
}

RefinedCircle refine_circle(const cv::Mat& frame, const Circle& circle,
                            const RefineSettings& settings) {
    if (frame.empty()) return whole_pixel(circle, RefineOutcome::too_few_edge_points);
    return refine_grey(to_grey(frame), circle, settings);
}

std::vector<RefinedCircle> refine_circles(const cv::Mat& frame, const std::vector<Circle>& circles,
                                          const RefineSettings& settings, RefineCounts* counts) {
    std::vector<RefinedCircle> out;
    out.reserve(circles.size());
    const cv::Mat grey = frame.empty() ? frame : to_grey(frame);
    for (const Circle& c : circles) {
        out.push_back(grey.empty() ? whole_pixel(c, RefineOutcome::too_few_edge_points)
                                   : refine_grey(grey, c, settings));
        if (counts != nullptr) counts->add(out.back().outcome);
    }
    return out;
}

}  // namespace camaralumo
