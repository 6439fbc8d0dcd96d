#include "sim/marks/synthetic_marks.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace camaralumo::sim {
namespace {

// Sub-samples per pixel side where the outline crosses a pixel.
constexpr int kSuper = 16;

// Share of the pixel centred at (px, py) that the disc covers.
double coverage(const TrueMark& m, int px, int py) {
    const double d = std::hypot(px - m.x, py - m.y);
    if (d <= m.r - 0.75) return 1.0;
    if (d >= m.r + 0.75) return 0.0;
    int inside = 0;
    for (int j = 0; j < kSuper; ++j) {
        const double sy = py - 0.5 + (j + 0.5) / kSuper - m.y;
        for (int i = 0; i < kSuper; ++i) {
            const double sx = px - 0.5 + (i + 0.5) / kSuper - m.x;
            if (sx * sx + sy * sy <= m.r * m.r) ++inside;
        }
    }
    return static_cast<double>(inside) / (kSuper * kSuper);
}

}  // namespace

cv::Mat render_marks(const MarkPicture& p, const std::vector<TrueMark>& marks) {
    cv::Mat cover(p.height, p.width, CV_32FC1, cv::Scalar(0));
    for (const TrueMark& m : marks) {
        const int x0 = std::max(0, static_cast<int>(std::floor(m.x - m.r - 1)));
        const int x1 = std::min(p.width - 1, static_cast<int>(std::ceil(m.x + m.r + 1)));
        const int y0 = std::max(0, static_cast<int>(std::floor(m.y - m.r - 1)));
        const int y1 = std::min(p.height - 1, static_cast<int>(std::ceil(m.y + m.r + 1)));
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                cover.at<float>(y, x) =
                    std::max(cover.at<float>(y, x), static_cast<float>(coverage(m, x, y)));
    }
    // Reflectance: paper 1, mark mark/ground; the light multiplies both.
    cv::Mat img(p.height, p.width, CV_32FC1);
    const double dark = p.mark / p.ground;
    for (int y = 0; y < p.height; ++y) {
        float* row = img.ptr<float>(y);
        const float* c = cover.ptr<float>(y);
        for (int x = 0; x < p.width; ++x) {
            const double light = p.ground + p.light_slope * (x - p.width / 2.0);
            row[x] = static_cast<float>(light * (1.0 - c[x] * (1.0 - dark)));
        }
    }
    if (p.blur_sigma > 0.0) cv::GaussianBlur(img, img, cv::Size(0, 0), p.blur_sigma);
    if (p.noise_sigma > 0.0) {
        cv::RNG rng(p.seed);
        cv::Mat noise(img.size(), CV_32FC1);
        rng.fill(noise, cv::RNG::NORMAL, 0.0, p.noise_sigma);
        img += noise;
    }
    cv::Mat out;
    img.convertTo(out, CV_8UC1);  // rounds and saturates
    return out;
}

std::vector<MarkSample> mark_samples(int count, double r_min, double r_max, int side,
                                     std::uint64_t seed, double blur_sigma, double noise_sigma) {
    cv::RNG rng(seed);
    std::vector<MarkSample> out;
    out.reserve(static_cast<std::size_t>(std::max(0, count)));
    for (int i = 0; i < count; ++i) {
        MarkSample s;
        s.truth.r = r_min + (r_max - r_min) * rng.uniform(0.0, 1.0);
        s.truth.x = side / 2.0 + rng.uniform(-3.0, 3.0);
        s.truth.y = side / 2.0 + rng.uniform(-3.0, 3.0);
        MarkPicture p;
        p.width = p.height = side;
        p.blur_sigma = blur_sigma;
        p.noise_sigma = noise_sigma;
        p.light_slope = rng.uniform(-0.6, 0.6);
        p.ground = rng.uniform(170.0, 210.0);
        p.mark = rng.uniform(25.0, 50.0);
        p.seed = seed * 7919 + static_cast<std::uint64_t>(i);
        s.image = render_marks(p, {s.truth});
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace camaralumo::sim
