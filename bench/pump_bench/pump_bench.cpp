// pump_bench: latency of the LCAM TCP path through open_capture and the frame
// pump, against the JPEG decode time of the same frames measured in the same run.
//
// The simulated camera streams 1280x1024 JPEG at 30 fps on loopback; each
// frame carries a stamp, and the camera notes when it started sending each
// stamp. Latency is from that moment to the consumer's read returning the
// decoded frame. Goal: latency within decode + 5 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <vector>

#include "bench/statistics.h"
#include "camera/capture/open_capture.h"
#include "sim/camera/scene.h"
#include "sim/camera/sim_camera.h"

namespace {

using camaralumo::bench::median;

using Clock = std::chrono::steady_clock;
using camaralumo::sim::SimCamera;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main() {
    constexpr int kWarmUpFrames = 15;
    constexpr int kMeasuredFrames = 150;  // five seconds at 30 fps

    camaralumo::sim::SimOptions options;
    options.scene.width = 1280;
    options.scene.height = 1024;
    options.scene.px_per_mm = 6;
    options.scene.qr_text = "CAMARALUMO-BENCH";
    options.scene.camera_x_mm = 150;
    options.scene.camera_y_mm = 100;
    options.scene.noise_sigma = 4;  // sensor noise, which also makes the JPEG camera-sized
    options.scene.stamp = true;
    options.fps = 30;
    options.jpeg_quality = 90;
    options.http_port = -1;
    SimCamera camera(options);
    for (int slot = 0; slot < options.cached_frames; ++slot) camera.frame_jpeg(slot);

    camaralumo::RuntimeConfig config;
    config.set("backend", std::string("leuze_tcp"));
    config.set("leuze_ip", std::string("127.0.0.1"));
    config.set("leuze_tcp_port", static_cast<long long>(camera.tcp_port()));
    std::unique_ptr<camaralumo::CaptureSource> source;
    try {
        source = camaralumo::open_capture(config);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pump_bench: the stream did not open: %s\n", e.what());
        return 1;
    }

    // Six times what the frames need at the camera's rate.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    std::vector<double> latencies;
    int reads = 0, unreadable = 0;
    while (static_cast<int>(latencies.size()) < kMeasuredFrames) {
        if (Clock::now() >= deadline) {
            std::fprintf(stderr,
                         "pump_bench: the stream stopped delivering: %zu of %d frames measured "
                         "(%d read, %d unreadable stamps) in 30 s\n",
                         latencies.size(), kMeasuredFrames, reads, unreadable);
            source->release();
            return 1;
        }
        camaralumo::FrameRead got = source->read();
        auto now = Clock::now();
        if (!got.ok) continue;
        if (++reads <= kWarmUpFrames) continue;
        int stamp = camaralumo::sim::read_stamp(got.frame);
        auto sent = camera.send_time(stamp);
        if (stamp < 0 || !sent) {
            ++unreadable;
            continue;
        }
        latencies.push_back(ms(now - *sent));
    }
    camaralumo::CaptureInfo info = source->info();
    source->release();

    // The decode alone, on the same frames, with nothing else running.
    std::vector<double> decodes;
    for (int i = 0; i < kMeasuredFrames; ++i) {
        std::string jpeg = camera.frame_jpeg(i % options.cached_frames);
        cv::Mat bytes(1, static_cast<int>(jpeg.size()), CV_8UC1, jpeg.data());
        auto begin = Clock::now();
        cv::Mat image = cv::imdecode(bytes, cv::IMREAD_COLOR);
        decodes.push_back(ms(Clock::now() - begin));
        if (image.empty()) return 1;
    }

    double x = median(latencies);
    double y = median(decodes);
    std::printf("frames: %zu (jpeg %zu bytes, %s dropped by the pump, %d unreadable stamps)\n",
                latencies.size(), camera.frame_jpeg(0).size(), info.text("frames_dropped").c_str(),
                unreadable);
    std::printf("pump_latency_ms_median: %.2f\n", x);
    std::printf("pump_decode_ms_median: %.2f\n", y);
    std::printf("pump_latency_minus_decode_ms: %.2f\n", x - y);
    std::printf("pump_latency_over_decode: %.2f\n", y > 0 ? x / y : 0.0);
    std::printf("goal (latency <= decode + 5 ms): %s\n", x <= y + 5.0 ? "met" : "missed");
    return 0;
}
