// preview_bench: how long a camera frame takes to reach the configurator's
// preview, against decoding and analysing the same frames alone.
//
// The simulated camera streams 1280x1024 JPEG at 30 fps on loopback: a sheet
// with a mark under the centre, a QR code beside it, paper grain, uneven light
// and sensor noise. The preview worker runs with continuous detection, and
// this program polls it every 40 ms as the window does. Each frame carries a
// stamp; latency is from the moment the camera started sending that stamp to
// the moment the worker published the frame with its drawings. The reference
// is JPEG decoding plus detect_circles on the same frames, measured in the same
// run. Goal: latency <= decode + detect + 5 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <opencv2/imgcodecs.hpp>
#include <thread>
#include <vector>

#include "bench/statistics.h"
#include "configurator/camera_tester.h"
#include "configurator/preview_settings.h"
#include "sim/camera/scene.h"
#include "sim/camera/sim_camera.h"

namespace {

using camaralumo::bench::median;

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main() {
    constexpr int kWarmUpFrames = 10;
    constexpr int kMeasuredFrames = 100;

    camaralumo::sim::SimOptions options;
    options.scene.width = 1280;
    options.scene.height = 1024;
    options.scene.px_per_mm = 6;
    options.scene.camera_x_mm = 10;  // over the first mark
    options.scene.camera_y_mm = 10;
    options.scene.qr_text = "CAMARALUMO-BENCH";
    options.scene.qr_x_mm = 40;
    options.scene.qr_y_mm = 30;
    options.scene.paper_grain = 5;
    options.scene.light_falloff = 0.35;
    options.scene.noise_sigma = 4;
    options.scene.stamp = true;
    options.fps = 30;
    options.jpeg_quality = 90;
    options.http_port = -1;
    camaralumo::sim::SimCamera camera(options);
    for (int slot = 0; slot < options.cached_frames; ++slot) camera.frame_jpeg(slot);

    camaralumo::RuntimeConfig config;
    config.set("backend", std::string("leuze_tcp"));
    config.set("fallback_backends", camaralumo::TextList{});
    config.set("leuze_ip", std::string("127.0.0.1"));
    config.set("leuze_tcp_port", static_cast<long long>(camera.tcp_port()));
    const camaralumo::HoughSettings hough;
    const camaralumo::QualitySettings quality;
    camaralumo::CameraWorkerOptions worker_options;
    worker_options.lease_name = "Local\\CamaraLumoPreviewBench";
    camaralumo::CameraWorker worker(config, hough, quality, worker_options);
    worker.set_detection_parameters(hough, quality, true);
    worker.start();

    std::vector<double> latencies;
    size_t marks = 0;
    int polls = 0, unreadable = 0;
    unsigned long long last_frame = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (static_cast<int>(latencies.size()) < kMeasuredFrames) {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        if (Clock::now() >= deadline) {
            camaralumo::PreviewSnapshot s = worker.snapshot();
            std::fprintf(stderr,
                         "preview_bench: the preview stopped delivering: %zu of %d frames "
                         "measured in 30 s (status: %s; error: %s)\n",
                         latencies.size(), kMeasuredFrames, s.status.c_str(), s.error.c_str());
            return 1;
        }
        camaralumo::PreviewSnapshot s = worker.snapshot();
        if (!s.error.empty()) {
            std::fprintf(stderr, "preview_bench: the preview failed: %s\n", s.error.c_str());
            return 1;
        }
        if (s.frame_number == last_frame || s.display_frame.empty()) continue;
        last_frame = s.frame_number;
        if (++polls <= kWarmUpFrames) continue;
        const int stamp = camaralumo::sim::read_stamp(s.raw_frame);
        const auto sent = camera.send_time(stamp);
        if (stamp < 0 || !sent) {
            ++unreadable;
            continue;
        }
        latencies.push_back(ms(s.frame_time - *sent));
        marks += s.result.circles.size();
    }
    const double fps = worker.snapshot().fps;
    worker.request_stop();
    worker.wait_for_end(camaralumo::CameraWorker::kStopWaitSeconds);

    // Decoding and analysing the same frames, with nothing else running.
    std::vector<double> references;
    size_t reference_marks = 0;
    for (int i = 0; i < kMeasuredFrames; ++i) {
        std::string jpeg = camera.frame_jpeg(i % options.cached_frames);
        cv::Mat bytes(1, static_cast<int>(jpeg.size()), CV_8UC1, jpeg.data());
        const auto begin = Clock::now();
        cv::Mat image = cv::imdecode(bytes, cv::IMREAD_COLOR);
        camaralumo::DetectionResult result = camaralumo::detect_circles(image, hough, quality);
        references.push_back(ms(Clock::now() - begin));
        reference_marks += result.circles.size();
    }

    const double x = median(latencies);
    const double y = median(references);
    std::printf("frames: %zu (jpeg %zu bytes, %d unreadable stamps, preview %.1f fps)\n",
                latencies.size(), camera.frame_jpeg(0).size(), unreadable, fps);
    std::printf("marks per frame: preview %.2f, reference %.2f\n",
                static_cast<double>(marks) / static_cast<double>(latencies.size()),
                static_cast<double>(reference_marks) / kMeasuredFrames);
    std::printf("preview_latency_ms_median: %.2f\n", x);
    std::printf("decode_plus_detect_ms_median: %.2f\n", y);
    std::printf("preview_latency_minus_reference_ms: %.2f\n", x - y);
    std::printf("preview_latency_over_reference: %.2f\n", y > 0 ? x / y : 0.0);
    std::printf("goal (latency <= decode + detect + 5 ms): %s\n", x <= y + 5.0 ? "met" : "missed");
    return 0;
}
