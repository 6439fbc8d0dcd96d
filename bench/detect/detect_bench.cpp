// Cost of detect_circles against OpenCV's own work on the same grey image
// (HoughCircles plus the Canny edge map), measured in the same run, on
// generated pictures of printed material or on a given image.
//
//   detect_bench [IMAGE] [--dp X] [--min-dist N] [--param1 N] [--param2 N]
//                [--min-radius N] [--max-radius N] [--iterations N]
//                [--threads N] [--save DIR] [--dump FILE]
//
// Hough settings default to those of a fresh configuration file. One figure
// line per picture: "detect_over_hough_ratio NAME: X (goal: at most G)".
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "bench/detect/detection_dump.h"
#include "bench/detect/realistic_frame.h"
#include "bench/statistics.h"
#include "camera/vision/circle_detection.h"

namespace {

using camaralumo::bench::median;

using namespace camaralumo;

template <class F>
double time_ms(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

struct Picture {
    std::string name;
    cv::Mat grey;
    double goal;  // highest acceptable ratio
};

// Clutter that fills the candidate list costs the quality control more, so
// its goal is looser.
constexpr double kMarksGoal = 1.15;
constexpr double kClutterGoal = 1.30;

void measure(const Picture& pic, const HoughSettings& h, int iterations) {
    const QualitySettings quality;
    const cv::Mat& grey = pic.grey;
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
    std::printf(
        "%s (%dx%d): hough %zu, candidates %zu, accepted %zu; detect %.3f ms, "
        "hough+canny %.3f ms\n",
        pic.name.c_str(), grey.cols, grey.rows, raw, result.candidates.size(),
        result.circles.size(), x, y);
    std::printf("detect_over_hough_ratio %s: %.3f (goal: at most %.2f)\n", pic.name.c_str(), x / y,
                pic.goal);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    HoughSettings h = bench::configured_hough_settings();
    std::string image_path;
    std::string save_dir;
    int iterations = 30;
    int threads = 0;
    CLI::App app{"Cost of detect_circles against HoughCircles plus Canny"};
    app.add_option("image", image_path, "image file (default: the generated pictures)");
    app.add_option("--dp", h.dp, "inverse accumulator resolution")->capture_default_str();
    app.add_option("--min-dist", h.minDist, "minimum centre distance")->capture_default_str();
    app.add_option("--param1", h.param1, "upper edge threshold")->capture_default_str();
    app.add_option("--param2", h.param2, "accumulator threshold")->capture_default_str();
    app.add_option("--min-radius", h.minRadius, "smallest radius")->capture_default_str();
    app.add_option("--max-radius", h.maxRadius, "largest radius")->capture_default_str();
    app.add_option("--iterations", iterations, "timed calls of each")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--threads", threads, "OpenCV worker threads (0: OpenCV's choice, 1: one core)")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    app.add_option("--save", save_dir, "also write the generated pictures into this folder");
    std::string dump_path;
    app.add_option("--dump", dump_path,
                   "write each generated picture's detection result (exact text) to this file "
                   "and stop");
    CLI11_PARSE(app, argc, argv);
    if (threads > 0) cv::setNumThreads(threads);

    if (!dump_path.empty()) {
        std::string text;
        for (const auto& spec : bench::realistic_frame_specs()) {
            const cv::Mat grey = bench::realistic_frame(spec);
            text += "frame " + spec.name + "\n" + bench::describe_pixels(grey) +
                    bench::describe_detection(detect_circles(grey, h, QualitySettings{}));
        }
        std::ofstream out(dump_path, std::ios::binary);
        out << text;
        if (!out.flush()) {
            std::fprintf(stderr, "detect_bench: cannot write %s\n", dump_path.c_str());
            return 1;
        }
        return 0;
    }

    std::vector<Picture> pictures;
    if (!image_path.empty()) {
        const cv::Mat image = cv::imread(image_path, cv::IMREAD_UNCHANGED);
        if (image.empty()) {
            std::fprintf(stderr, "detect_bench: cannot read image %s\n", image_path.c_str());
            return 1;
        }
        cv::Mat grey;
        if (image.channels() == 1)
            grey = image;
        else
            cv::cvtColor(image, grey,
                         image.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
        if (grey.depth() != CV_8U) {
            std::fprintf(stderr, "detect_bench: %s is not an 8-bit image\n", image_path.c_str());
            return 1;
        }
        pictures.push_back({image_path, grey, kMarksGoal});
    } else {
        for (const auto& spec : bench::realistic_frame_specs()) {
            pictures.push_back({spec.name, bench::realistic_frame(spec),
                                spec.clutter_pitch > 0 ? kClutterGoal : kMarksGoal});
            if (!save_dir.empty() &&
                !cv::imwrite(save_dir + "/" + spec.name + ".png", pictures.back().grey)) {
                std::fprintf(stderr, "detect_bench: cannot write into %s\n", save_dir.c_str());
                return 1;
            }
        }
    }

    std::printf(
        "hough: dp=%g minDist=%d param1=%d param2=%d minRadius=%d maxRadius=%d; "
        "threads %d; %d iterations\n",
        h.dp, h.minDist, h.param1, h.param2, h.minRadius, h.maxRadius, cv::getNumThreads(),
        iterations);
    for (const auto& pic : pictures) measure(pic, h, iterations);
    return 0;
}
