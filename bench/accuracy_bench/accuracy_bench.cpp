// Accuracy and cost of the sub-pixel refinement of mark centres.
//
//   accuracy_bench [--marks N] [--frames N] [--seed N]
//
// Accuracy: synthetic marks (blur, noise, uneven light, true centres at random
// sub-pixel places) are detected as the runtime does; the whole-pixel centre
// and the refined one are compared with the truth, at radius 12 and over
// radius 8..20. Cost: 720x540 frames with one mark on textured, cluttered
// paper; the refinement of the accepted circle against the detection of the
// same frame. Three runs; the figures printed last are each the worst of them.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "bench/statistics.h"
#include "camera/vision/circle_detection.h"
#include "camera/vision/subpixel_refinement.h"
#include "sim/marks/synthetic_marks.h"

namespace {

using camaralumo::bench::mean;
using camaralumo::bench::median;
using camaralumo::bench::p95;

using namespace camaralumo;
using Clock = std::chrono::steady_clock;

struct Accuracy {
    double whole_mean = 0, whole_p95 = 0, refined_mean = 0, refined_p95 = 0;
    std::size_t measured = 0, missed = 0;
    RefineCounts counts;
};

Accuracy accuracy(double r_min, double r_max, int count, std::uint64_t seed) {
    const int side = static_cast<int>(2 * r_max) + 40;
    HoughSettings hough;
    hough.minRadius = static_cast<int>(r_min) - 2;
    hough.maxRadius = static_cast<int>(r_max) + 2;
    hough.param2 = 20;
    const QualitySettings quality;
    const RefineSettings settings = refine_settings(hough, quality);
    std::vector<double> whole, refined;
    Accuracy a;
    for (const auto& s : sim::mark_samples(count, r_min, r_max, side, seed)) {
        const DetectionResult det = detect_circles(s.image, hough, quality);
        if (det.circles.size() != 1) {
            ++a.missed;
            continue;
        }
        const Circle& c = det.circles.front();
        const RefinedCircle r = refine_circles(s.image, det.circles, settings, &a.counts).front();
        whole.push_back(std::hypot(c.x - s.truth.x, c.y - s.truth.y));
        refined.push_back(std::hypot(r.x - s.truth.x, r.y - s.truth.y));
    }
    a.measured = whole.size();
    a.whole_mean = mean(whole);
    a.whole_p95 = p95(whole);
    a.refined_mean = mean(refined);
    a.refined_p95 = p95(refined);
    return a;
}

// A 720x540 camera frame: lit unevenly, paper texture, cut lines and print,
// one dark mark of radius 12 at a sub-pixel place.
cv::Mat camera_frame(cv::RNG& rng, std::uint64_t seed) {
    sim::MarkPicture p;
    p.width = 720;
    p.height = 540;
    p.noise_sigma = 4.0;
    p.seed = seed;
    const sim::TrueMark mark{rng.uniform(200.0, 520.0), rng.uniform(150.0, 390.0), 12.0};
    cv::Mat img = sim::render_marks(p, {mark});
    cv::Mat texture(img.size(), CV_32FC1);
    rng.fill(texture, cv::RNG::NORMAL, 0.0, 6.0);
    cv::GaussianBlur(texture, texture, cv::Size(0, 0), 2.0);
    cv::Mat f;
    img.convertTo(f, CV_32F);
    f += texture;
    f.convertTo(img, CV_8U);
    for (int i = 0; i < 10; ++i) {
        const cv::Point a(rng.uniform(0, 720), rng.uniform(0, 540));
        const cv::Point b(rng.uniform(0, 720), rng.uniform(0, 540));
        if (std::hypot(a.x - mark.x, a.y - mark.y) < 40) continue;
        cv::line(img, a, b, cv::Scalar(rng.uniform(100, 150)), rng.uniform(1, 3), cv::LINE_AA);
    }
    cv::putText(img, "LOTE 4711", {40, 80}, cv::FONT_HERSHEY_SIMPLEX, 0.8, cv::Scalar(80), 1,
                cv::LINE_AA);
    return img;
}

struct Cost {
    double detect_ms = 0;
    double refine_us = 0;
};

Cost cost(int frames, std::uint64_t seed) {
    cv::RNG rng(seed);
    const HoughSettings hough;
    const QualitySettings quality;
    const RefineSettings settings = refine_settings(hough, quality);
    std::vector<double> detect_ms, refine_us;
    for (int i = 0; i < frames; ++i) {
        const cv::Mat frame = camera_frame(rng, seed + static_cast<std::uint64_t>(i));
        const auto t0 = Clock::now();
        const DetectionResult det = detect_circles(frame, hough, quality);
        const auto t1 = Clock::now();
        if (det.circles.empty()) continue;
        const auto refined = refine_circles(frame, det.circles, settings);
        const auto t2 = Clock::now();
        detect_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        refine_us.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count() /
                            static_cast<double>(refined.size()));
    }
    return {median(detect_ms), median(refine_us)};
}

// Each figure at its worst of the two.
Accuracy worse(Accuracy a, const Accuracy& b) {
    a.whole_mean = std::max(a.whole_mean, b.whole_mean);
    a.whole_p95 = std::max(a.whole_p95, b.whole_p95);
    a.refined_mean = std::max(a.refined_mean, b.refined_mean);
    a.refined_p95 = std::max(a.refined_p95, b.refined_p95);
    a.missed = std::max(a.missed, b.missed);
    a.measured = std::min(a.measured, b.measured);
    if (b.counts.kept_whole_pixel() > a.counts.kept_whole_pixel()) a.counts = b.counts;
    return a;
}

void print_accuracy(const char* label, const Accuracy& a) {
    std::printf(
        "%s: marks=%zu missed=%zu refined=%zu kept_whole_pixel=%zu\n"
        "  integer centre_error_px_mean=%.4f centre_error_px_p95=%.4f\n"
        "  refined centre_error_px_mean=%.4f centre_error_px_p95=%.4f\n",
        label, a.measured, a.missed, a.counts.refined, a.counts.kept_whole_pixel(), a.whole_mean,
        a.whole_p95, a.refined_mean, a.refined_p95);
}

}  // namespace

int main(int argc, char** argv) {
    int marks = 400;
    int frames = 60;
    unsigned seed = 1;
    CLI::App app{"Accuracy and cost of the sub-pixel mark centres"};
    app.add_option("--marks", marks, "marks per accuracy set")->check(CLI::Range(10, 100000));
    app.add_option("--frames", frames, "720x540 frames timed")->check(CLI::Range(5, 100000));
    app.add_option("--seed", seed, "random seed");
    CLI11_PARSE(app, argc, argv);

    Accuracy worst12, worst_all;
    Cost worst_cost;
    double worst_share = 0.0;
    for (int run = 1; run <= 3; ++run) {
        const std::uint64_t s = seed + 1000u * static_cast<unsigned>(run);
        const Accuracy a12 = accuracy(11.5, 12.5, marks, s);
        const Accuracy all = accuracy(8.0, 20.0, marks, s + 1);
        const Cost c = cost(frames, s + 2);
        std::printf("run %d\n", run);
        print_accuracy("  radius 12", a12);
        print_accuracy("  radius 8..20", all);
        const double share = c.refine_us / (c.detect_ms * 1000.0);
        std::printf("  detect_ms_median=%.3f refine_us_per_mark_median=%.2f (%.2f %%)\n",
                    c.detect_ms, c.refine_us, 100.0 * share);
        worst12 = run == 1 ? a12 : worse(worst12, a12);
        worst_all = run == 1 ? all : worse(worst_all, all);
        if (run == 1 || share > worst_share) {
            worst_share = share;
            worst_cost = c;
        }
    }
    std::printf("worst of 3 runs\n");
    print_accuracy("radius 12", worst12);
    print_accuracy("radius 8..20", worst_all);
    std::printf("detect_ms_median=%.3f refine_us_per_mark_median=%.2f refine_share_pct=%.2f\n",
                worst_cost.detect_ms, worst_cost.refine_us, 100.0 * worst_share);
    return 0;
}
