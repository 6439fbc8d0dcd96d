// qr_bench: the cost of reading one QR code in a 1280 x 1024 camera frame
// (QrReader, detection and decoding) against OpenCV's QR detector alone on
// the same frame in the same run, and the frame interval at 30 fps.
//
// The frame is the simulated camera's sheet with marks and one code, turned a
// little, under uneven light, with paper texture, printed clutter and sensor
// noise. Goal: decoding costs at most twice the detection alone and less than
// one frame interval. Also timed: a frame where the code is out of view, which
// a pending request meets until the code comes into view: read() there runs
// every pass (the frame grey, then black and white two ways); the runtime's
// scanner runs one pass per attempt, the dearest of which is printed too.
// Built twice: qr_bench with the Linux build's reader (zxing-cpp),
// qr_bench_zbar with the Windows build's (ZBar).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <vector>

#include "camera/vision/qr_reader.h"
#include "sim/camera/scene.h"

namespace {

using camaralumo::sim::SceneSettings;

cv::Mat realistic_frame(bool with_code = true) {
    SceneSettings s;
    s.width = 1280;
    s.height = 1024;
    s.px_per_mm = 5.0;
    s.camera_x_mm = 150;
    s.camera_y_mm = 100;
    s.marks = {{60, 40, 6}, {250, 45, 6}, {240, 160, 6}, {70, 150, 6}, {120, 90, 3}};
    s.qr_text = with_code ? "TRABAJO_0042_CHAPA-3MM" : "";
    s.qr_x_mm = 175;
    s.qr_y_mm = 95;
    s.qr_size_mm = 40;
    s.qr_angle_deg = 12;
    s.blur_sigma = 0.8;
    cv::Mat frame = camaralumo::sim::render_scene(s, 0, 0);

    // Printed clutter around the code (not over it): part outlines and text.
    std::vector<cv::Point> corners;
    for (const auto& p : camaralumo::sim::qr_corners_px(s)) corners.emplace_back(p);
    const cv::Rect code = cv::boundingRect(corners);
    const cv::Rect keep_clear(code.x - 60, code.y - 60, code.width + 120, code.height + 120);
    cv::RNG rng(4711);
    for (int i = 0; i < 40; ++i) {
        cv::Point a(rng.uniform(0, s.width), rng.uniform(0, s.height));
        cv::Point b = a + cv::Point(rng.uniform(-200, 200), rng.uniform(-200, 200));
        if ((cv::Rect(a, b) & keep_clear).area() > 0) continue;
        cv::line(frame, a, b, cv::Scalar::all(rng.uniform(20, 90)), rng.uniform(1, 3), cv::LINE_AA);
    }
    for (int i = 0; i < 12; ++i) {
        const cv::Point at(rng.uniform(0, s.width - 300), rng.uniform(20, s.height));
        if ((cv::Rect(at.x, at.y - 20, 300, 26) & keep_clear).area() > 0) continue;
        cv::putText(frame, "Pieza " + std::to_string(100 + i) + " - corte 3 mm", at,
                    cv::FONT_HERSHEY_SIMPLEX, 0.7, cv::Scalar::all(40), 2, cv::LINE_AA);
    }

    // Paper texture, light falling off towards one corner, sensor noise.
    cv::Mat texture(frame.size(), CV_32F);
    rng.fill(texture, cv::RNG::NORMAL, 0, 6);
    cv::GaussianBlur(texture, texture, cv::Size(0, 0), 2.0);
    cv::Mat lit;
    frame.convertTo(lit, CV_32FC3);
    for (int y = 0; y < lit.rows; ++y) {
        auto* row = lit.ptr<cv::Vec3f>(y);
        const float* tex = texture.ptr<float>(y);
        for (int x = 0; x < lit.cols; ++x) {
            const float light = 1.05f - 0.45f * (static_cast<float>(x + y) / (lit.cols + lit.rows));
            row[x] = (row[x] + cv::Vec3f::all(tex[x])) * light;
        }
    }
    cv::Mat noise(lit.size(), CV_32FC3);
    rng.fill(noise, cv::RNG::NORMAL, 0, 5);
    lit += noise;
    lit.convertTo(frame, CV_8UC3);
    return frame;
}

template <class F>
double median_ms(int runs, F&& once) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        once();
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count());
    }
    std::nth_element(ms.begin(), ms.begin() + ms.size() / 2, ms.end());
    return ms[ms.size() / 2];
}

}  // namespace

int main() {
    const cv::Mat frame = realistic_frame();
    const camaralumo::QrReader reader;
    const auto first = reader.read(frame);
    if (first.text.empty()) {
        std::fprintf(stderr, "qr_bench: the code in the frame was not read\n");
        return 1;
    }
    cv::QRCodeDetector detector;
    std::vector<cv::Point2f> points;
    const bool detected = detector.detect(frame, points);

    constexpr int kRuns = 31;
    // Interleaved warm-up so that neither side profits from a warmer cache.
    median_ms(3, [&] { reader.read(frame); });
    median_ms(3, [&] { detector.detect(frame, points); });
    const double decode = median_ms(kRuns, [&] { reader.read(frame); });
    const double detect = median_ms(kRuns, [&] { detector.detect(frame, points); });
    const double interval = 1000.0 / 30.0;
    const cv::Mat empty = realistic_frame(false);
    if (!reader.read(empty).text.empty()) {
        std::fprintf(stderr, "qr_bench: a code was read in the frame without one\n");
        return 1;
    }
    const double miss = median_ms(kRuns, [&] { reader.read(empty); });
    double attempt = 0;
    for (int pass = 0; pass < camaralumo::QrReader::kPasses; ++pass)
        attempt = std::max(attempt, median_ms(kRuns, [&] { reader.read_pass(empty, pass); }));

    std::printf("frame: %dx%d, code \"%s\" read, OpenCV detector %s\n", frame.cols, frame.rows,
                first.text.c_str(), detected ? "found it" : "did not find it");
    std::printf("qr_decode_ms_median: %.2f\n", decode);
    std::printf("qr_detect_only_ms_median: %.2f\n", detect);
    std::printf("frame_interval_ms_30fps: %.2f\n", interval);
    std::printf("qr_decode_over_detect_only: %.2f\n", detect > 0 ? decode / detect : 0.0);
    std::printf("qr_no_code_ms_median: %.2f\n", miss);
    std::printf("qr_no_code_one_pass_ms_median: %.2f\n", attempt);
    std::printf("qr_no_code_one_pass_over_frame_interval: %.2f\n", attempt / interval);
    std::printf("goal (decode <= 2 x detect-only and < one frame interval): %s\n",
                decode <= 2 * detect && decode < interval ? "met" : "missed");
    return 0;
}
