// Cost of detect_circles against OpenCV's own work on the same grey image
// (HoughCircles plus the Canny edge map), measured in the same run.
//
//   detect_bench IMAGE [--dp X] [--min-dist N] [--param1 N] [--param2 N]
//                [--min-radius N] [--max-radius N] [--iterations N]
//
// Hough settings default to those of a fresh configuration file.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "camera/core/ini_configuracion.h"
#include "camera/vision/circle_detection.h"

namespace {

using namespace camaralumo;

HoughSettings configured_defaults() {
    const RuntimeConfig cfg = default_runtime_config("camera_config.ini");
    HoughSettings h;
    h.dp = cfg.real("hc_dp");
    h.minDist = static_cast<int>(cfg.whole("hc_minDist"));
    h.param1 = static_cast<int>(cfg.whole("hc_param1"));
    h.param2 = static_cast<int>(cfg.whole("hc_param2"));
    h.minRadius = static_cast<int>(cfg.whole("hc_minRadius"));
    h.maxRadius = static_cast<int>(cfg.whole("hc_maxRadius"));
    return h;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

template <class F>
double time_ms(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    HoughSettings h = configured_defaults();
    std::string image_path;
    int iterations = 30;
    CLI::App app{"Cost of detect_circles against HoughCircles plus Canny"};
    app.add_option("image", image_path, "image file")->required();
    app.add_option("--dp", h.dp, "inverse accumulator resolution")->capture_default_str();
    app.add_option("--min-dist", h.minDist, "minimum centre distance")->capture_default_str();
    app.add_option("--param1", h.param1, "upper edge threshold")->capture_default_str();
    app.add_option("--param2", h.param2, "accumulator threshold")->capture_default_str();
    app.add_option("--min-radius", h.minRadius, "smallest radius")->capture_default_str();
    app.add_option("--max-radius", h.maxRadius, "largest radius")->capture_default_str();
    app.add_option("--iterations", iterations, "timed calls of each")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    CLI11_PARSE(app, argc, argv);

    const cv::Mat image = cv::imread(image_path, cv::IMREAD_UNCHANGED);
    if (image.empty()) {
        std::fprintf(stderr, "detect_bench: cannot read image %s\n", image_path.c_str());
        return 1;
    }
    cv::Mat grey;
    if (image.channels() == 1)
        grey = image;
    else
        cv::cvtColor(image, grey, image.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
    if (grey.depth() != CV_8U) {
        std::fprintf(stderr, "detect_bench: %s is not an 8-bit image\n", image_path.c_str());
        return 1;
    }

    const QualitySettings quality;
    // The reference: the transform and the edge map alone, with the same bounds.
    const double dp = std::max(0.1, h.dp);
    const int param1 = std::max(1, h.param1);
    const auto reference = [&] {
        std::vector<cv::Vec3f> found;
        cv::HoughCircles(grey, found, cv::HOUGH_GRADIENT, dp, std::max(1, h.minDist), param1,
                         std::max(1, h.param2), std::max(0, h.minRadius), std::max(0, h.maxRadius));
        cv::Mat edges;
        cv::Canny(grey, edges, param1 / 2, param1, 3, true);
        return found.size();
    };
    DetectionResult result;
    const auto detect = [&] { result = detect_circles(grey, h, quality); };

    const std::size_t raw = reference();  // warm-up
    detect();
    std::vector<double> detect_ms;
    std::vector<double> reference_ms;
    for (int i = 0; i < iterations; ++i) {
        // Alternate the order so that neither always runs on a warm cache.
        if (i % 2 == 0) {
            detect_ms.push_back(time_ms(detect));
            reference_ms.push_back(time_ms(reference));
        } else {
            reference_ms.push_back(time_ms(reference));
            detect_ms.push_back(time_ms(detect));
        }
    }

    const double x = median(detect_ms);
    const double y = median(reference_ms);
    std::printf("image: %s (%dx%d)\n", image_path.c_str(), grey.cols, grey.rows);
    std::printf("hough: dp=%g minDist=%d param1=%d param2=%d minRadius=%d maxRadius=%d\n", h.dp,
                h.minDist, h.param1, h.param2, h.minRadius, h.maxRadius);
    std::printf("hough_circles: %zu candidates: %zu accepted: %zu iterations: %d\n", raw,
                result.candidates.size(), result.circles.size(), iterations);
    std::printf("detect_ms_median: %.3f\n", x);
    std::printf("hough_canny_ms_median: %.3f\n", y);
    std::printf("detect_over_hough_ratio: %.3f\n", x / y);
    return 0;
}
