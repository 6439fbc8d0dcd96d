#include "camera/vision/local_edges.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <opencv2/imgproc.hpp>
#include <utility>

namespace camaralumo {
namespace {

// Classes of a pixel of the region before hysteresis.
constexpr uchar kNone = 0;
constexpr uchar kWeak = 1;    // a local maximum above the lower threshold
constexpr uchar kStrong = 2;  // one above the upper threshold too
constexpr uchar kEdge = 3;    // reached from a strong pixel
constexpr uchar kOpen = 4;    // reached from the region's open border

// Canny's squared-gradient threshold for a threshold as given.
int squared_threshold(double t) {
    t = std::min(32767.0, t);
    if (t > 0) t *= t;
    return static_cast<int>(std::floor(t));
}

}  // namespace

bool LocalEdges::compute(const cv::Mat& grey, const cv::Rect& area, int margin,
                         double low_threshold, double high_threshold) {
    CV_Assert(grey.type() == CV_8UC1);
    if (low_threshold > high_threshold) std::swap(low_threshold, high_threshold);
    const int low = squared_threshold(low_threshold);
    const int high = squared_threshold(high_threshold);
    const cv::Rect frame(0, 0, grey.cols, grey.rows);
    const cv::Rect region = cv::Rect(area.x - margin, area.y - margin, area.width + 2 * margin,
                                     area.height + 2 * margin) &
                            frame;
    origin_ = region.tl();
    map_.create(region.size(), CV_8UC1);
    if (region.empty()) return true;

    // Gradients over the region and one pixel around it (within the frame),
    // as Sobel with replicated borders gives them; the squared magnitude is 0
    // beyond the frame, as in Canny.
    const int W = region.width + 2;
    const int H = region.height + 2;
    const int ox = region.x - 1;  // frame position of column 0 of the buffers
    const int oy = region.y - 1;
    mag_.assign(static_cast<std::size_t>(W) * H, 0);
    dx_.assign(mag_.size(), 0);
    dy_.assign(mag_.size(), 0);
    const int last_col = grey.cols - 1;
    const int last_row = grey.rows - 1;
    // The span of buffer columns inside the frame, and per row the vertical
    // sums of the separable kernels over that span and one column either side
    // (columns replicated at the frame's edges).
    const int bx0 = std::max(0, -ox);
    const int bx1 = std::min(W - 1, last_col - ox);
    const int span = bx1 - bx0 + 1;
    col_sum_.resize(static_cast<std::size_t>(span) + 2);
    col_diff_.resize(static_cast<std::size_t>(span) + 2);
    for (int by = 0; by < H; ++by) {
        const int y = oy + by;
        if (y < 0 || y > last_row) continue;
        const uchar* up = grey.ptr<uchar>(std::max(y - 1, 0));
        const uchar* mid = grey.ptr<uchar>(y);
        const uchar* down = grey.ptr<uchar>(std::min(y + 1, last_row));
        // Only the first and last column may lie beyond the frame.
        int* vs = col_sum_.data();
        int* vd = col_diff_.data();
        const int first = ox + bx0 - 1;
        for (const int i : {0, span + 1}) {
            const int x = std::clamp(first + i, 0, last_col);
            vs[i] = up[x] + 2 * mid[x] + down[x];
            vd[i] = down[x] - up[x];
        }
        const uchar* u = up + first + 1;
        const uchar* m = mid + first + 1;
        const uchar* d = down + first + 1;
        for (int i = 0; i < span; ++i) {
            vs[i + 1] = u[i] + 2 * m[i] + d[i];
            vd[i + 1] = d[i] - u[i];
        }
        const std::size_t row = static_cast<std::size_t>(by) * W + bx0;
        short* gxs = dx_.data() + row;
        short* gys = dy_.data() + row;
        int* mags = mag_.data() + row;
        for (int i = 0; i < span; ++i) {
            const int gx = vs[i + 2] - vs[i];
            const int gy = vd[i] + 2 * vd[i + 1] + vd[i + 2];
            gxs[i] = static_cast<short>(gx);
            gys[i] = static_cast<short>(gy);
            mags[i] = gx * gx + gy * gy;
        }
    }

    // Non-maximum suppression across the gradient, in Canny's fixed point.
    constexpr int kShift = 15;
    const int tg22 = static_cast<int>(0.4142135623730950488016887242097 * (1 << kShift) + 0.5);
    map_.setTo(kNone);
    stack_.clear();
    for (int ry = 0; ry < region.height; ++ry) {
        uchar* out = map_.ptr<uchar>(ry);
        const std::size_t row = static_cast<std::size_t>(ry + 1) * W;
        const int* prev = mag_.data() + row - W;
        const int* cur = mag_.data() + row;
        const int* next = mag_.data() + row + W;
        for (int rx = 0; rx < region.width; ++rx) {
            const int j = rx + 1;
            const int m = cur[j];
            if (m <= low) continue;
            const int xs = dx_[row + j];
            const int ys = dy_[row + j];
            const int x = std::abs(xs);
            const int y = std::abs(ys) << kShift;
            const int tg22x = x * tg22;
            bool peak;
            if (y < tg22x) {
                peak = m > cur[j - 1] && m >= cur[j + 1];
            } else if (y > tg22x + (x << (kShift + 1))) {
                peak = m > prev[j] && m >= next[j];
            } else {
                const int s = (xs ^ ys) < 0 ? -1 : 1;
                peak = m > prev[j - s] && m > next[j + s];
            }
            if (!peak) continue;
            out[rx] = m > high ? kStrong : kWeak;
            if (m > high) stack_.push_back(ry * region.width + rx);
        }
    }

    // Hysteresis: everything 8-connected to a strong pixel is an edge.
    const auto spread = [&](uchar mark) {
        while (!stack_.empty()) {
            const int p = stack_.back();
            stack_.pop_back();
            const int py = p / region.width;
            const int px = p % region.width;
            for (int ny = std::max(0, py - 1); ny <= std::min(region.height - 1, py + 1); ++ny) {
                uchar* row = map_.ptr<uchar>(ny);
                for (int nx = std::max(0, px - 1); nx <= std::min(region.width - 1, px + 1); ++nx) {
                    if (row[nx] == kWeak || row[nx] == kStrong ||
                        (mark == kOpen && row[nx] == kEdge)) {
                        row[nx] = mark;
                        stack_.push_back(ny * region.width + nx);
                    }
                }
            }
        }
    };
    for (const int p : stack_) map_.data[p] = kEdge;  // map_ is continuous
    spread(kEdge);

    // A chain touching a side of the region that is not the frame's edge may
    // go on outside: mark everything connected to such a pixel. The area is
    // decided only if none of that reaches it.
    const bool open_left = region.x > 0;
    const bool open_top = region.y > 0;
    const bool open_right = region.x + region.width < grey.cols;
    const bool open_bottom = region.y + region.height < grey.rows;
    const auto seed = [&](int rx, int ry) {
        uchar& v = map_.at<uchar>(ry, rx);
        if (v != kNone && v != kOpen) {
            v = kOpen;
            stack_.push_back(ry * region.width + rx);
        }
    };
    for (int ry = 0; ry < region.height; ++ry) {
        if (open_left) seed(0, ry);
        if (open_right) seed(region.width - 1, ry);
    }
    for (int rx = 0; rx < region.width; ++rx) {
        if (open_top) seed(rx, 0);
        if (open_bottom) seed(rx, region.height - 1);
    }
    spread(kOpen);

    const cv::Rect inner = (area & frame) - region.tl();
    bool decided = true;
    for (int ry = inner.y; ry < inner.y + inner.height && decided; ++ry) {
        const uchar* row = map_.ptr<uchar>(ry);
        for (int rx = inner.x; rx < inner.x + inner.width; ++rx) {
            if (row[rx] == kOpen) {
                decided = false;
                break;
            }
        }
    }
    // Final values: 255 for edges, 0 for the rest.
    for (int ry = 0; ry < region.height; ++ry) {
        uchar* row = map_.ptr<uchar>(ry);
        for (int rx = 0; rx < region.width; ++rx) row[rx] = row[rx] == kEdge ? 255 : 0;
    }
    return decided;
}

bool local_edges_agree_with_canny() {
    static const bool agree = [] {
        cv::Mat noise(64, 96, CV_8UC1);
        cv::RNG rng(3);
        rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
        cv::Mat grey;
        cv::GaussianBlur(noise, grey, {0, 0}, 1.2);
        for (const auto& [low, high] : {std::pair{10.0, 20.0}, {50.0, 100.0}}) {
            cv::Mat whole;
            cv::Canny(grey, whole, low, high, 3, true);
            LocalEdges local;
            if (!local.compute(grey, cv::Rect(0, 0, grey.cols, grey.rows), 0, low, high) ||
                cv::countNonZero(whole != local.map()) != 0)
                return false;
        }
        return true;
    }();
    return agree;
}

}  // namespace camaralumo
