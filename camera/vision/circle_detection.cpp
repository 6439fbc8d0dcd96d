#include "camera/vision/circle_detection.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <numeric>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <stdexcept>

#include "camera/vision/candidate_loop.h"
#include "camera/vision/local_edges.h"
#include "camera/vision/opencv_threads.h"

namespace camaralumo {
namespace {

// Nearest whole number, halves to the even neighbour (the default rounding mode).
int round_even(double v) {
    return static_cast<int>(std::nearbyint(v));
}

// std::nearbyint in the default rounding mode, without a library call: adding
// and removing 2^52 + 2^51 leaves the nearest whole number, halves to even,
// for every |v| below 2^51 (sample positions are far inside that).
double round_half_even(double v) {
    constexpr double kShift = 6755399441055744.0;
    if (!(std::abs(v) < 2251799813685248.0)) return std::nearbyint(v);
    return (v + kShift) - kShift;
}

constexpr int kMinSamples = 48;
constexpr int kMaxSamples = 240;

// About one sample per 3 pixels of circumference, held within 48..240.
int edge_sample_count(int r) {
    const double raw = 2.0 * std::numbers::pi * r / 3.0;
    if (raw >= kMaxSamples) return kMaxSamples;
    return std::max(kMinSamples, static_cast<int>(raw));
}

// Scratch space shared by the candidates of one frame: the sample directions
// (candidates come sorted by radius, so the count rarely changes) and the band
// image handed to findContours.
struct Workspace {
    int samples = 0;
    std::vector<double> cos_k;
    std::vector<double> sin_k;
    cv::Mat band;
    std::vector<std::vector<cv::Point>> contours;

    void set_samples(int n) {
        if (n == samples) return;
        samples = n;
        cos_k.resize(static_cast<std::size_t>(n));
        sin_k.resize(static_cast<std::size_t>(n));
        for (int k = 0; k < n; ++k) {
            const double theta = 2.0 * std::numbers::pi * k / n;
            cos_k[static_cast<std::size_t>(k)] = std::cos(theta);
            sin_k[static_cast<std::size_t>(k)] = std::sin(theta);
        }
    }
};

// Edge values by frame position, from a map that may cover only the part of
// the frame around one candidate.
struct EdgeView {
    const cv::Mat* map = nullptr;
    cv::Point origin;
    // Row y of the frame; index it with x - origin.x.
    const uchar* row(int y) const { return map->ptr<uchar>(y - origin.y); }
};

void check_inputs(const cv::Mat& grey, const cv::Mat& edges) {
    if (grey.type() != CV_8UC1)
        throw std::invalid_argument("circle_metrics: the grey image must be 8-bit single-channel");
    if (edges.type() != CV_8UC1 || edges.size() != grey.size())
        throw std::invalid_argument(
            "circle_metrics: the edge map must be 8-bit single-channel and of the grey image's "
            "size");
}

double edge_support(const EdgeView& edges, cv::Size frame, int cx, int cy, int r, int tol,
                    Workspace& ws) {
    ws.set_samples(edge_sample_count(r));
    int hits = 0;
    for (int k = 0; k < ws.samples; ++k) {
        const double c = ws.cos_k[static_cast<std::size_t>(k)];
        const double s = ws.sin_k[static_cast<std::size_t>(k)];
        for (int o = -tol; o <= tol; ++o) {
            // Compared as reals first: a far-away candidate must not overflow.
            const double radius = static_cast<double>(r) + o;
            const double px = round_half_even(cx + radius * c);
            const double py = round_half_even(cy + radius * s);
            if (px < 0 || py < 0 || px >= frame.width || py >= frame.height) continue;
            if (edges.row(static_cast<int>(py))[static_cast<int>(px) - edges.origin.x] != 0) {
                ++hits;
                break;
            }
        }
    }
    return static_cast<double>(hits) / ws.samples;
}

// Circularity and axis ratio of the longest contour found among the edge
// pixels of the band; 0 when there is none.
void shape_metrics(const cv::Mat& band, cv::Point offset, Workspace& ws, CircleMetrics& m) {
    m.circularity = 0.0;
    m.axis_ratio = 0.0;
    cv::findContours(band, ws.contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE, offset);
    const std::vector<cv::Point>* best = nullptr;
    double best_perimeter = 0.0;
    for (const auto& contour : ws.contours) {
        const double perimeter = cv::arcLength(contour, true);
        if (best == nullptr || perimeter > best_perimeter) {
            best = &contour;
            best_perimeter = perimeter;
        }
    }
    if (best == nullptr) return;
    if (best_perimeter > 1e-6) {
        const double area = cv::contourArea(*best);
        m.circularity = 4.0 * std::numbers::pi * area / (best_perimeter * best_perimeter);
    }
    if (best->size() >= 5) {
        const cv::RotatedRect ellipse = cv::fitEllipse(*best);
        const double major = std::max(ellipse.size.width, ellipse.size.height);
        const double minor = std::min(ellipse.size.width, ellipse.size.height);
        if (major > 1e-6) m.axis_ratio = minor / major;
    }
}

// The part of the image within the square of half side `half` around (cx, cy).
cv::Rect clipped_square(int cx, int cy, std::int64_t half, const cv::Rect& image) {
    const std::int64_t x0 = std::max<std::int64_t>(image.x, cx - half);
    const std::int64_t y0 = std::max<std::int64_t>(image.y, cy - half);
    const std::int64_t x1 = std::min<std::int64_t>(image.x + image.width - 1, cx + half);
    const std::int64_t y1 = std::min<std::int64_t>(image.y + image.height - 1, cy + half);
    if (x0 > x1 || y0 > y1) return {};
    return {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0 + 1),
            static_cast<int>(y1 - y0 + 1)};
}

// Largest whole number whose square does not exceed v (-1 when v < 0).
std::int64_t isqrt(std::int64_t v) {
    if (v < 0) return -1;
    auto root = static_cast<std::int64_t>(std::sqrt(static_cast<double>(v)));
    while (root > 0 && root * root > v) --root;
    while ((root + 1) * (root + 1) <= v) ++root;
    return root;
}

// Calls f(xa, xb) for the runs of columns x within [x_first, x_last] whose
// squared distance from column cx lies within [lo, hi] (one run, or one on
// each side of cx).
template <class F>
void for_each_span(std::int64_t lo, std::int64_t hi, int cx, int x_first, int x_last, F&& f) {
    if (hi < 0 || hi < lo) return;
    const std::int64_t outer = isqrt(hi);
    const auto run = [&](std::int64_t a, std::int64_t b) {
        a = std::max<std::int64_t>(a, x_first);
        b = std::min<std::int64_t>(b, x_last);
        if (a <= b) f(static_cast<int>(a), static_cast<int>(b));
    };
    if (lo <= 0) {
        run(cx - outer, cx + outer);
        return;
    }
    std::int64_t inner = isqrt(lo);  // the smallest distance whose square reaches lo
    if (inner * inner < lo) ++inner;
    if (inner > outer) return;
    run(cx - outer, cx - inner);
    run(cx + inner, cx + outer);
}

// The pass test in three parts, one per stage of the measurement, in the
// order the tests apply.
bool passes_edge(const CircleMetrics& m, const QualitySettings& q) {
    return !(q.edge_enabled && m.edge_pct < q.edge_min_pct);
}

bool passes_grey(const CircleMetrics& m, const QualitySettings& q) {
    if (q.solid_enabled && m.inner_std > q.solid_max_inside_std) return false;
    if (q.solid_enabled && m.inside_edge_den > q.solid_max_inside_edge_den) return false;
    return !(q.contrast_enabled && m.contrast < q.contrast_min_diff);
}

bool passes_shape(const CircleMetrics& m, const QualitySettings& q) {
    if (q.circularity_enabled && m.circularity < q.circularity_min) return false;
    return !(q.axis_ratio_enabled && m.axis_ratio < q.axis_ratio_min);
}

// Measures one candidate. With `only_passing`, stops as soon as a test rejects
// it and gives nullopt: the metrics of a rejected candidate are never used, so
// the costly shape measures are spent only on candidates still in the running.
std::optional<CircleMetrics> measure(const cv::Mat& grey, const EdgeView& edges,
                                     const Circle& circle, const QualitySettings& q, Workspace& ws,
                                     bool only_passing) {
    const int r = std::max(1, circle.r);
    const int t = std::max(1, q.edge_tol_px);
    const int w = std::max(1, q.ring_width_px);
    const int s = std::max(0, q.inner_shrink_px);
    const int cx = circle.x;
    const int cy = circle.y;

    CircleMetrics m;
    m.edge_pct = edge_support(edges, grey.size(), cx, cy, r, t, ws);
    if (only_passing && !passes_edge(m, q)) return std::nullopt;

    // Every region lies within the disc of radius r + max(t, w) around the
    // centre, so only that part of the image is visited, row by row.
    using i64 = std::int64_t;
    const i64 ri = std::max(1, r - s);
    const i64 inner_max = ri * ri;
    const i64 ring_min = (i64{r} + 1) * (i64{r} + 1);
    const i64 ring_max = (i64{r} + w) * (i64{r} + w);
    const i64 band_lo = std::max(1, r - t);
    const i64 band_min = band_lo * band_lo;
    const i64 band_max = (i64{r} + t) * (i64{r} + t);
    const i64 half = i64{r} + std::max(t, w);
    const cv::Rect image(0, 0, grey.cols, grey.rows);
    const cv::Rect area = clipped_square(cx, cy, half, image);
    // The contour band gets an image of its own square only.
    const cv::Rect band_area = clipped_square(cx, cy, i64{r} + t, image);
    if (!band_area.empty()) {
        ws.band.create(band_area.size(), CV_8UC1);
        ws.band.setTo(0);
    }

    std::array<std::uint32_t, 256> inner_hist{};
    i64 inner_count = 0;
    i64 inner_edges = 0;
    i64 ring_sum = 0;
    i64 ring_count = 0;
    const int x_first = area.x;
    const int x_last = area.x + area.width - 1;
    const int ex = edges.origin.x;
    for (int y = area.y; y < area.y + area.height; ++y) {
        const i64 dy2 = i64{y - cy} * (y - cy);
        const uchar* g = grey.ptr<uchar>(y);
        const uchar* e = edges.row(y);  // indexed with x - ex
        for_each_span(0, inner_max - dy2, cx, x_first, x_last, [&](int xa, int xb) {
            for (int x = xa; x <= xb; ++x) {
                ++inner_hist[g[x]];
                if (e[x - ex] != 0) ++inner_edges;
            }
            inner_count += xb - xa + 1;
        });
        for_each_span(ring_min - dy2, ring_max - dy2, cx, x_first, x_last, [&](int xa, int xb) {
            for (int x = xa; x <= xb; ++x) ring_sum += g[x];
            ring_count += xb - xa + 1;
        });
        if (y >= band_area.y && y < band_area.y + band_area.height) {
            uchar* b = ws.band.ptr<uchar>(y - band_area.y);  // indexed with x - bx
            const int bx = band_area.x;
            for_each_span(band_min - dy2, band_max - dy2, cx, x_first, x_last, [&](int xa, int xb) {
                for (int x = xa; x <= xb; ++x) b[x - bx] = e[x - ex];
            });
        }
    }

    if (inner_count > 0) {
        const double n = static_cast<double>(inner_count);
        double sum = 0.0;
        for (int v = 0; v < 256; ++v) sum += static_cast<double>(v) * inner_hist[v];
        m.inner_mean = sum / n;
        double sq = 0.0;
        for (int v = 0; v < 256; ++v) {
            const double d = v - m.inner_mean;
            sq += d * d * inner_hist[v];
        }
        m.inner_std = std::sqrt(sq / n);
        m.inside_edge_den = static_cast<double>(inner_edges) / n;
    } else {
        m.inner_mean = 0.0;
        m.inner_std = 999.0;
        m.inside_edge_den = 1.0;
    }
    m.outer_mean = ring_count > 0 ? static_cast<double>(ring_sum) / static_cast<double>(ring_count)
                                  : m.inner_mean;
    m.contrast =
        q.contrast_inside_darker ? m.outer_mean - m.inner_mean : m.inner_mean - m.outer_mean;

    if (only_passing && !passes_grey(m, q)) return std::nullopt;

    if (!band_area.empty()) shape_metrics(ws.band, band_area.tl(), ws, m);
    if (only_passing && !passes_shape(m, q)) return std::nullopt;
    return m;
}

// The part of the frame a candidate's measurement reads: the square of half
// side r + max(t, w) around its centre.
cv::Rect measured_square(const Circle& circle, const QualitySettings& q, const cv::Size& frame) {
    const std::int64_t r = std::max(1, circle.r);
    const std::int64_t half =
        r + std::max(std::max(1, q.edge_tol_px), std::max(1, q.ring_width_px));
    return clipped_square(circle.x, circle.y, half, cv::Rect(cv::Point(), frame));
}

// Below this many pixels of candidate squares (a dozen marks), measuring them
// on a whole-frame edge map takes well under a millisecond: waking the worker
// threads costs more than it saves. A cluttered 720x540 frame (128 candidates,
// about 170 000 pixels) takes about 2 ms in one thread, a third of the frame's
// detection; shared out on two cores it costs 15 % less in all
// (bench/detect/detect_bench, 2026-12-18).
constexpr double kParallelArea = 1.0e5;

// Runs `body` over the candidates' index range: split among OpenCV's threads
// when their squares cover `area` pixels or more, in this thread otherwise.
template <class Body>
void for_candidates(std::size_t count, double area, Body&& body) {
    const cv::Range all(0, static_cast<int>(count));
    if (area < kParallelArea) {
        body(all);
        return;
    }
    apply_opencv_thread_setting_once();
    for_each_candidate_chunk(static_cast<int>(count), body);
}

// Canny thresholds of the quality edge map: param1 / 2 and param1.
std::pair<int, int> edge_thresholds(int param1) {
    const int upper = std::max(1, param1);
    return {std::max(0, static_cast<int>(upper * 0.5)), upper};
}

using Measured = std::vector<std::optional<CircleMetrics>>;

std::pair<std::vector<Circle>, std::vector<CircleMetrics>> collect(
    const std::vector<Circle>& circles, const Measured& measured) {
    std::pair<std::vector<Circle>, std::vector<CircleMetrics>> out;
    for (std::size_t k = 0; k < circles.size(); ++k) {
        if (!measured[k]) continue;
        out.first.push_back(circles[k]);
        out.second.push_back(*measured[k]);
    }
    return out;
}

// Pixels around a candidate's square from which its edges are decided: the
// paper around a mark rarely carries an edge chain that far. A chain that
// leaves it sends the frame to the whole-frame map.
constexpr int kEdgeMargin = 8;
// Local maps are made one after the other, at about four times the cost per
// pixel of OpenCV's whole-frame Canny, which also uses every core: they pay
// only while they cover well under an eighth of the frame.
constexpr double kLocalCostFactor = 8.0;

// The quality control of detect_circles. With few candidates, the edge map is
// made only around each of them (identical there to the whole frame's map);
// when they cover much of the frame, or an edge chain leaves the margins,
// the whole frame's map is made once as usual.
std::pair<std::vector<Circle>, std::vector<CircleMetrics>> filter_candidates(
    const cv::Mat& grey, int param1, const std::vector<Circle>& circles,
    const QualitySettings& quality) {
    const auto [lower, upper] = edge_thresholds(param1);
    const double frame_area = static_cast<double>(grey.cols) * grey.rows;
    double local_area = 0.0;
    for (const Circle& c : circles) {
        const cv::Rect sq = measured_square(c, quality, grey.size());
        local_area +=
            static_cast<double>(sq.width + 2 * kEdgeMargin) * (sq.height + 2 * kEdgeMargin);
    }
    if (local_area * kLocalCostFactor >= frame_area || !local_edges_agree_with_canny())
        return filter_circles_quality(grey, quality_edge_map(grey, param1), circles, quality);

    // Candidates are independent: each chunk of them gets its own scratch
    // space and edge map. On one core the range runs in this thread.
    Measured measured(circles.size());
    std::vector<char> undecided(circles.size(), 0);
    // Their local edge maps cost several times the measurement: always shared out.
    apply_opencv_thread_setting_once();
    for_each_candidate_chunk(static_cast<int>(circles.size()), [&](const cv::Range& range) {
        Workspace ws;
        LocalEdges local;
        for (int i = range.start; i < range.end; ++i) {
            const auto k = static_cast<std::size_t>(i);
            const cv::Rect square = measured_square(circles[k], quality, grey.size());
            if (!local.compute(grey, square, kEdgeMargin, lower, upper)) {
                undecided[k] = 1;
                continue;
            }
            measured[k] = measure(grey, EdgeView{&local.map(), local.origin()}, circles[k], quality,
                                  ws, true);
        }
    });
    if (std::find(undecided.begin(), undecided.end(), 1) != undecided.end()) {
        const cv::Mat edges = quality_edge_map(grey, param1);
        const EdgeView whole{&edges, {}};
        Workspace ws;
        for (std::size_t k = 0; k < circles.size(); ++k) {
            if (undecided[k]) measured[k] = measure(grey, whole, circles[k], quality, ws, true);
        }
    }
    return collect(circles, measured);
}

}  // namespace

std::vector<Circle> candidates_from_hough(const std::vector<cv::Vec3f>& found) {
    std::vector<std::size_t> order(found.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return found[a][2] > found[b][2]; });
    if (order.size() > kMaxCandidates) order.resize(kMaxCandidates);
    std::vector<Circle> out;
    out.reserve(order.size());
    for (const std::size_t i : order)
        out.push_back({round_even(found[i][0]), round_even(found[i][1]), round_even(found[i][2])});
    return out;
}

cv::Mat quality_edge_map(const cv::Mat& grey, int param1) {
    const auto [lower, upper] = edge_thresholds(param1);
    cv::Mat edges;
    cv::Canny(grey, edges, lower, upper, 3, true);
    return edges;
}

DetectionResult detect_circles(const cv::Mat& frame, const HoughSettings& hough,
                               const QualitySettings& quality) {
    if (frame.empty()) return {};
    cv::Mat grey;
    if (frame.channels() == 1)
        grey = frame;
    else if (frame.channels() == 4)
        cv::cvtColor(frame, grey, cv::COLOR_BGRA2GRAY);
    else
        cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);

    // std::max with the bound first also turns a NaN dp into the bound.
    const double dp = std::max(0.1, hough.dp);
    const int param1 = std::max(1, hough.param1);
    std::vector<cv::Vec3f> found;
    cv::HoughCircles(grey, found, cv::HOUGH_GRADIENT, dp, std::max(1, hough.minDist), param1,
                     std::max(1, hough.param2), std::max(0, hough.minRadius),
                     std::max(0, hough.maxRadius));
    if (found.empty()) return {};

    DetectionResult result;
    result.candidates = candidates_from_hough(found);
    auto [circles, metrics] = filter_candidates(grey, param1, result.candidates, quality);
    result.circles = std::move(circles);
    result.metrics = std::move(metrics);
    return result;
}

CircleMetrics circle_metrics(const cv::Mat& grey, const cv::Mat& edges, const Circle& c,
                             const QualitySettings& quality) {
    check_inputs(grey, edges);
    Workspace ws;
    return *measure(grey, EdgeView{&edges, {}}, c, quality, ws, false);
}

bool circle_passes_quality(const CircleMetrics& m, const QualitySettings& q) {
    return passes_edge(m, q) && passes_grey(m, q) && passes_shape(m, q);
}

std::pair<std::vector<Circle>, std::vector<CircleMetrics>> filter_circles_quality(
    const cv::Mat& grey, const cv::Mat& edges, const std::vector<Circle>& circles,
    const QualitySettings& quality) {
    check_inputs(grey, edges);
    // Candidates are independent: they are measured in parallel, each chunk
    // with its own scratch space, and collected in their given order.
    Measured measured(circles.size());
    const EdgeView whole{&edges, {}};
    double area = 0.0;
    for (const Circle& c : circles) area += measured_square(c, quality, grey.size()).area();
    for_candidates(circles.size(), area, [&](const cv::Range& range) {
        Workspace ws;
        for (int i = range.start; i < range.end; ++i) {
            const auto k = static_cast<std::size_t>(i);
            measured[k] = measure(grey, whole, circles[k], quality, ws, true);
        }
    });
    return collect(circles, measured);
}

namespace {

// The "full" value of a channel of the given depth, for an opaque alpha.
double full_channel_value(int depth) {
    switch (depth) {
        case CV_8U:
            return 255.0;
        case CV_8S:
            return 127.0;
        case CV_16U:
            return 65535.0;
        case CV_16S:
            return 32767.0;
        case CV_32S:
            return std::numeric_limits<int>::max();
        default:
            return 1.0;  // floating point images
    }
}

}  // namespace

Letterbox letterbox_geometry(cv::Size image, int width, int height) {
    const int tw = std::max(1, width);
    const int th = std::max(1, height);
    Letterbox box;
    box.scale = std::min(static_cast<double>(tw) / std::max(1, image.width),
                         static_cast<double>(th) / std::max(1, image.height));
    const int dw = std::clamp(round_even(image.width * box.scale), 1, tw);
    const int dh = std::clamp(round_even(image.height * box.scale), 1, th);
    box.content = cv::Rect((tw - dw) / 2, (th - dh) / 2, dw, dh);
    return box;
}

cv::Mat fit_frame_keep_aspect(const cv::Mat& image, int width, int height,
                              const std::vector<double>& background) {
    if (image.empty()) return image;
    const int tw = std::max(1, width);
    const int th = std::max(1, height);
    const Letterbox box = letterbox_geometry(image.size(), tw, th);
    const double scale = box.scale;
    const int dw = box.content.width;
    const int dh = box.content.height;

    cv::Mat canvas(th, tw, image.type());
    const int channels = image.channels();
    cv::Scalar fill = cv::Scalar::all(0);
    if (channels > 1) {
        for (int i = 0; i < std::min(channels, 4); ++i) {
            if (static_cast<std::size_t>(i) < background.size())
                fill[i] = background[static_cast<std::size_t>(i)];
        }
        if (channels == 4 && background.size() < 4) fill[3] = full_channel_value(image.depth());
    }
    canvas.setTo(fill);

    cv::Mat target = canvas(box.content);
    if (dw == image.cols && dh == image.rows)
        image.copyTo(target);
    else
        cv::resize(image, target, target.size(), 0, 0,
                   scale < 1.0 ? cv::INTER_AREA : cv::INTER_LINEAR);
    return canvas;
}

}  // namespace camaralumo
