#include "bench/detect/realistic_frame.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <opencv2/imgproc.hpp>

namespace camaralumo::bench {
namespace {

constexpr float kPaper = 205.0f;
constexpr double kMottling = 4.0;  // grey levels either way
constexpr double kFibre = 2.5;
constexpr double kFalloff = 0.08;   // light lost in the far corners
constexpr double kGradient = 0.05;  // light change either way across the frame
constexpr double kNoiseSigma = 3.0;
constexpr double kBlurSigma = 1.0;
// Ink is drawn with this many fractional bits of position and then read as
// coverage, so edges are anti-aliased at subpixel positions.
constexpr int kShift = 4;
constexpr double kOne = 1 << kShift;

cv::Point sub(double x, double y) {
    return {static_cast<int>(std::lround(x * kOne)), static_cast<int>(std::lround(y * kOne))};
}

// Low-frequency blotches, scaled to exactly +-amplitude.
cv::Mat mottling(cv::RNG& rng, cv::Size size, double amplitude) {
    cv::Mat coarse(std::max(2, size.height / 48), std::max(2, size.width / 48), CV_32FC1);
    rng.fill(coarse, cv::RNG::UNIFORM, -1.0, 1.0);
    cv::Mat fine;
    cv::resize(coarse, fine, size, 0, 0, cv::INTER_CUBIC);
    double lo = 0, hi = 0;
    cv::minMaxLoc(fine, &lo, &hi);
    const double scale = amplitude / std::max({std::abs(lo), std::abs(hi), 1e-9});
    return fine * scale;
}

// Short fibres in every direction, each a little lighter or darker.
cv::Mat fibres(cv::RNG& rng, cv::Size size, double amplitude) {
    cv::Mat f(size, CV_32FC1, cv::Scalar(0));
    const int count = size.area() / 40;
    for (int i = 0; i < count; ++i) {
        const double x = rng.uniform(0.0, static_cast<double>(size.width));
        const double y = rng.uniform(0.0, static_cast<double>(size.height));
        const double angle = rng.uniform(0.0, std::numbers::pi);
        const double half = rng.uniform(2.0, 9.0);
        const double dx = half * std::cos(angle), dy = half * std::sin(angle);
        cv::line(f, {static_cast<int>(x - dx), static_cast<int>(y - dy)},
                 {static_cast<int>(x + dx), static_cast<int>(y + dy)},
                 cv::Scalar(rng.uniform(-amplitude, amplitude)), 1, cv::LINE_8);
    }
    return f;
}

// Light: a fall-off towards the corners and a gradient in a random direction.
cv::Mat lighting(cv::RNG& rng, cv::Size size) {
    cv::Mat light(size, CV_32FC1);
    const double cx = size.width / 2.0, cy = size.height / 2.0;
    const double far2 = cx * cx + cy * cy;
    const double angle = rng.uniform(0.0, 2.0 * std::numbers::pi);
    const double gx = std::cos(angle) / cx, gy = std::sin(angle) / cy;
    const double norm = 1.0 / (std::abs(std::cos(angle)) + std::abs(std::sin(angle)));
    for (int y = 0; y < size.height; ++y) {
        auto* row = light.ptr<float>(y);
        for (int x = 0; x < size.width; ++x) {
            const double dx = x - cx, dy = y - cy;
            const double falloff = 1.0 - kFalloff * (dx * dx + dy * dy) / far2;
            const double gradient = 1.0 + kGradient * norm * (dx * gx + dy * gy);
            row[x] = static_cast<float>(falloff * gradient);
        }
    }
    return light;
}

// Lays ink of the given grey over the paper where `coverage` (0..255) is drawn.
void apply_ink(cv::Mat& reflectance, const cv::Mat& coverage, float ink) {
    for (int y = 0; y < reflectance.rows; ++y) {
        auto* r = reflectance.ptr<float>(y);
        const auto* c = coverage.ptr<uchar>(y);
        for (int x = 0; x < reflectance.cols; ++x) {
            if (c[x] == 0) continue;
            const float a = c[x] / 255.0f;
            r[x] = r[x] * (1.0f - a) + ink * a;
        }
    }
}

// Text, cut lines, frames and partial rings of the marks' size, as printed
// material around fiducials carries: one item in each cell of a grid of the
// given pitch, so that the rings stay apart and the transform fills its
// candidate list.
void draw_clutter(cv::RNG& rng, cv::Mat& reflectance, int pitch) {
    const cv::Size size = reflectance.size();
    static const char* const kWords[] = {"LOTE",  "PIEZA", "Corte", "REF.",  "No.",
                                         "CANTO", "90 o",  "OK",    "A-12b", "D20"};
    cv::Mat cover(size, CV_8UC1);
    for (int gy = 0; gy + pitch <= size.height; gy += pitch) {
        for (int gx = 0; gx + pitch <= size.width; gx += pitch) {
            cover.setTo(0);
            const double x = gx + rng.uniform(0.3, 0.7) * pitch;
            const double y = gy + rng.uniform(0.3, 0.7) * pitch;
            const int kind = rng.uniform(0, 20);
            if (kind < 15) {  // partial rings of about the marks' size
                const double r = rng.uniform(8.0, 16.0);
                const double start = rng.uniform(0.0, 360.0);
                const double sweep = rng.uniform(150.0, 330.0);
                cv::ellipse(cover, sub(x, y),
                            {static_cast<int>(r * kOne), static_cast<int>(r * kOne)}, 0.0, start,
                            start + sweep, cv::Scalar(255), rng.uniform(1, 4), cv::LINE_AA, kShift);
            } else if (kind < 17) {  // printed labels
                std::string text = kWords[rng.uniform(0, 10)];
                text += " " + std::to_string(rng.uniform(0, 999));
                cv::putText(
                    cover, text, {gx, static_cast<int>(y)},
                    rng.uniform(0, 2) == 0 ? cv::FONT_HERSHEY_SIMPLEX : cv::FONT_HERSHEY_DUPLEX,
                    rng.uniform(0.3, 0.6), cv::Scalar(255), 1, cv::LINE_AA);
            } else if (kind < 18) {  // cut and fold lines
                const double angle = rng.uniform(0.0, std::numbers::pi);
                const double len = rng.uniform(20.0, 3.0 * pitch);
                cv::line(cover, sub(x, y),
                         sub(x + len * std::cos(angle), y + len * std::sin(angle)), cv::Scalar(255),
                         rng.uniform(1, 3), cv::LINE_AA, kShift);
            } else if (kind < 19) {  // frames around labels
                const cv::Point d =
                    sub(rng.uniform(15.0, 1.0 * pitch), rng.uniform(10.0, pitch * 0.6));
                cv::rectangle(cover, sub(gx, gy), sub(gx, gy) + d, cv::Scalar(255), 1, cv::LINE_AA,
                              kShift);
            }
            apply_ink(reflectance, cover, static_cast<float>(rng.uniform(40.0, 110.0)));
        }
    }
}

}  // namespace

std::vector<FrameSpec> realistic_frame_specs() {
    return {
        {"720x540_marks", 720, 540, 12, 0, 11},
        {"720x540_clutter", 720, 540, 12, 38, 12},
        {"1920x1200_marks", 1920, 1200, 12, 0, 13},
        {"1920x1200_clutter", 1920, 1200, 12, 60, 14},
    };
}

cv::Mat realistic_frame(const FrameSpec& spec) {
    cv::RNG rng(spec.seed);
    const cv::Size size(spec.width, spec.height);
    cv::Mat reflectance(size, CV_32FC1, cv::Scalar(kPaper));
    reflectance += mottling(rng, size, kMottling);
    reflectance += fibres(rng, size, kFibre);
    if (spec.clutter_pitch > 0) draw_clutter(rng, reflectance, spec.clutter_pitch);

    // Marks of radius 10..15 at subpixel centres, apart from each other and
    // from the border, in ink of grey 35..60.
    std::vector<cv::Point2d> placed;
    for (int tries = 0; static_cast<int>(placed.size()) < spec.marks && tries < 100000; ++tries) {
        const cv::Point2d p(rng.uniform(40.0, spec.width - 40.0),
                            rng.uniform(40.0, spec.height - 40.0));
        const bool clear = std::all_of(placed.begin(), placed.end(), [&](const cv::Point2d& q) {
            return cv::norm(p - q) > 70.0;
        });
        if (!clear) continue;
        placed.push_back(p);
        cv::Mat cover(size, CV_8UC1, cv::Scalar(0));
        const double r = rng.uniform(10.0, 15.5);
        cv::circle(cover, sub(p.x, p.y), static_cast<int>(std::lround(r * kOne)), cv::Scalar(255),
                   cv::FILLED, cv::LINE_AA, kShift);
        apply_ink(reflectance, cover, static_cast<float>(rng.uniform(35.0, 60.0)));
    }

    cv::Mat lit = reflectance.mul(lighting(rng, size));
    cv::GaussianBlur(lit, lit, cv::Size(0, 0), kBlurSigma);
    cv::Mat noise(size, CV_32FC1);
    rng.fill(noise, cv::RNG::NORMAL, 0.0, kNoiseSigma);
    lit += noise;
    cv::Mat out;
    lit.convertTo(out, CV_8UC1);  // rounds and saturates
    return out;
}

}  // namespace camaralumo::bench
