// preview_bench: how long a camera frame takes to reach the configurator's
// preview, against decoding and analysing the same frames alone.
//
// The simulated camera streams 1280x1024 JPEG at 30 fps on loopback: a sheet
// with a mark under the centre, a QR code beside it, paper grain, uneven light
// and sensor noise. The preview worker, made by the preview module's parts as
// the window makes it, runs with continuous detection, and this program polls
// it every 40 ms through the window's interface. Each frame carries a
// stamp; latency is from the moment the camera started sending that stamp to
// the moment the worker published the frame with its drawings. The reference
// is JPEG decoding plus detect_circles on the same frames, measured in the same
// run at the camera's pace (one frame every 1/30 s on an otherwise idle
// thread, as the preview's reader and worker get them: on two cores the
// camera's own work slows both alike). Goal: latency <= decode + detect + 5 ms.
//
// The preview's steady frame rate (frames published per second once warm)
// against the camera's (parts sent per second) over the same time. Goal:
// preview_fps >= 0.9 x source_fps.
//
// Beside them, to tell the preview's own cost from the work's: the same
// decoding and detection back to back, and a second pass through the same
// source and worker with clocks at every step, which splits each frame's
// latency into the transfer on the socket, receiving and decoding in the frame
// pump's reader, the hand-over to the worker, detection, drawing and
// publication.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <thread>
#include <vector>

#include "bench/statistics.h"
#include "camera/capture/open_capture.h"
#include "camera/vision/detection_settings.h"
#include "configurator/camera_preview_parts.h"
#include "configurator/camera_tester.h"
#include "sim/camera/scene.h"
#include "sim/camera/sim_camera.h"

namespace {

using camaralumo::bench::median;
using camaralumo::sim::SimCamera;

using Clock = std::chrono::steady_clock;

constexpr int kWarmUpFrames = 10;
constexpr int kMeasuredFrames = 100;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// When each stamp left the backend's read (received and decoded), and how
// many of its reads gave no frame (each costs the frame pump's reader a pause).
struct DecodeTimes {
    explicit DecodeTimes(int stamps) : times_(static_cast<size_t>(stamps)) {}

    std::atomic<int> empty_reads{0};

    void note(int stamp, Clock::time_point t) {
        std::lock_guard lock(mutex_);
        if (stamp >= 0 && static_cast<size_t>(stamp) < times_.size()) times_[stamp] = t;
    }
    std::optional<Clock::time_point> decoded(int stamp) const {
        std::lock_guard lock(mutex_);
        if (stamp < 0 || static_cast<size_t>(stamp) >= times_.size()) return std::nullopt;
        return times_[stamp];
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::optional<Clock::time_point>> times_;
};

// The camera's backend as open_capture builds it, noting DecodeTimes.
class DecodeClock : public camaralumo::CaptureSource {
  public:
    DecodeClock(std::unique_ptr<camaralumo::CaptureSource> inner,
                std::shared_ptr<DecodeTimes> times)
        : inner_(std::move(inner)), times_(std::move(times)) {}

    bool isOpened() override { return inner_->isOpened(); }
    camaralumo::FrameRead read() override {
        camaralumo::FrameRead got = inner_->read();
        const auto now = Clock::now();
        if (got.ok)
            times_->note(camaralumo::sim::read_stamp(got.frame), now);
        else
            ++times_->empty_reads;
        return got;
    }
    double get(int property) override { return inner_->get(property); }
    bool set(int property, double value) override { return inner_->set(property, value); }
    std::optional<camaralumo::ControlFlags> apply_controls(double exposure_ms,
                                                           double gain_db) override {
        return inner_->apply_controls(exposure_ms, gain_db);
    }
    camaralumo::CaptureInfo info() override { return inner_->info(); }
    void release() override { inner_->release(); }
    std::string backend_name() const override { return inner_->backend_name(); }
    std::optional<std::string> last_error() const override { return inner_->last_error(); }

  private:
    std::unique_ptr<camaralumo::CaptureSource> inner_;
    std::shared_ptr<DecodeTimes> times_;
};

// One frame's way through the preview.
struct Trace {
    int stamp = -1;
    Clock::time_point sent, sent_end, decoded, read, detected, drawn, published;
};

camaralumo::RuntimeConfig camera_config(const SimCamera& camera) {
    camaralumo::RuntimeConfig config;
    config.set("backend", std::string("leuze_tcp"));
    config.set("fallback_backends", camaralumo::TextList{});
    config.set("leuze_ip", std::string("127.0.0.1"));
    config.set("leuze_tcp_port", static_cast<long long>(camera.tcp_port()));
    return config;
}

struct PreviewRun {
    std::vector<double> latencies;
    size_t marks = 0;
    int unreadable = 0;
    double fps = 0;  // the worker's own figure
    // Frames published by the preview and parts sent by the camera per
    // second, from the first measured poll to the last.
    double preview_fps = 0;
    double source_fps = 0;
};

cv::Mat as_mat(const cv::Mat& frame) {
    return frame;
}
cv::Mat as_mat(const camaralumo::PreviewImage& frame) {
    return camaralumo::mat_view(frame);
}

// Polls a preview every 40 ms, as the window does, through `snapshot`, until
// kMeasuredFrames new frames after the warm-up were seen; latency from the
// camera's send to the worker's publication. False (with a message) when the
// preview fails.
template <class Snapshot>
bool poll_preview(const Snapshot& snapshot, const SimCamera& camera, PreviewRun& run) {
    int polls = 0;
    unsigned long long last_frame = 0;
    Clock::time_point first_time;
    unsigned long long first_frame = 0, first_part = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (static_cast<int>(run.latencies.size()) < kMeasuredFrames) {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        const auto s = snapshot();
        if (!s.error.empty()) {
            std::fprintf(stderr, "preview_bench: the preview failed: %s\n", s.error.c_str());
            return false;
        }
        if (Clock::now() >= deadline) {
            std::fprintf(stderr,
                         "preview_bench: the preview stopped delivering: %zu of %d frames "
                         "measured in 30 s (status: %s)\n",
                         run.latencies.size(), kMeasuredFrames, s.status.c_str());
            return false;
        }
        if (s.frame_number == last_frame || s.display_frame.empty()) continue;
        last_frame = s.frame_number;
        if (++polls <= kWarmUpFrames) continue;
        const auto now = Clock::now();
        if (polls == kWarmUpFrames + 1) {
            first_time = now;
            first_frame = s.frame_number;
            first_part = camera.parts_sent();
        } else {
            const double seconds = std::chrono::duration<double>(now - first_time).count();
            run.preview_fps = static_cast<double>(s.frame_number - first_frame) / seconds;
            run.source_fps = static_cast<double>(camera.parts_sent() - first_part) / seconds;
        }
        const int stamp = camaralumo::sim::read_stamp(as_mat(s.raw_frame));
        const auto sent = camera.send_time(stamp);
        if (stamp < 0 || !sent) {
            ++run.unreadable;
            continue;
        }
        run.latencies.push_back(ms(s.frame_time - *sent));
        run.marks += s.result.circles.size();
        run.fps = s.fps;
    }
    return true;
}

struct References {
    std::vector<double> total, decode, detect;
    size_t marks = 0;
};

// JPEG decoding plus detect_circles on kMeasuredFrames of the camera's frames,
// one after the other, or one every `period_s` seconds.
References decode_and_detect(SimCamera& camera, int slots, const camaralumo::HoughSettings& hough,
                             const camaralumo::QualitySettings& quality,
                             std::optional<double> period_s) {
    References r;
    auto next = Clock::now();
    for (int i = 0; i < kMeasuredFrames; ++i) {
        std::string jpeg = camera.frame_jpeg(i % slots);
        cv::Mat bytes(1, static_cast<int>(jpeg.size()), CV_8UC1, jpeg.data());
        if (period_s) {
            next += std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(*period_s));
            std::this_thread::sleep_until(next);
        }
        const auto begin = Clock::now();
        cv::Mat image = cv::imdecode(bytes, cv::IMREAD_COLOR);
        const auto decoded = Clock::now();
        camaralumo::DetectionResult result = camaralumo::detect_circles(image, hough, quality);
        const auto end = Clock::now();
        r.total.push_back(ms(end - begin));
        r.decode.push_back(ms(decoded - begin));
        r.detect.push_back(ms(end - decoded));
        r.marks += result.circles.size();
    }
    return r;
}

void print_stages(const std::vector<Trace>& traces) {
    struct Stage {
        const char* name;
        Clock::time_point Trace::*from;
        Clock::time_point Trace::*to;
    };
    const Stage stages[] = {
        {"transfer (send start -> last byte sent)", &Trace::sent, &Trace::sent_end},
        {"receive + decode (last byte sent -> decoded)", &Trace::sent_end, &Trace::decoded},
        {"hand-over (decoded -> worker's read returned)", &Trace::decoded, &Trace::read},
        {"detection", &Trace::read, &Trace::detected},
        {"drawing", &Trace::detected, &Trace::drawn},
        {"publication", &Trace::drawn, &Trace::published},
        {"total (send start -> published)", &Trace::sent, &Trace::published},
    };
    std::printf("stages of %zu frames (median / max, ms):\n", traces.size());
    for (const Stage& stage : stages) {
        std::vector<double> v;
        for (const Trace& t : traces) v.push_back(ms(t.*stage.to - t.*stage.from));
        std::printf("  %-46s %7.2f %7.2f\n", stage.name, median(v),
                    v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()));
    }
}

// The same preview with a clock at every step of each frame.
bool trace_stages(SimCamera& camera, int stamps, const camaralumo::HoughSettings& hough,
                  const camaralumo::QualitySettings& quality) {
    std::mutex mutex;
    std::vector<Trace> traces;
    Trace current;
    auto decode_times = std::make_shared<DecodeTimes>(stamps);
    int seen = 0;

    camaralumo::CameraWorkerOptions options;
    options.lease_name = "Local\\CamaraLumoPreviewBench";
    options.opener = [&](const camaralumo::RuntimeConfig& config) {
        return camaralumo::open_capture(config, [&](const std::string& name,
                                                    const camaralumo::RuntimeConfig& c) {
            return std::make_unique<DecodeClock>(camaralumo::_open_backend(name, c), decode_times);
        });
    };
    options.on_step = [&](camaralumo::PreviewStep step, const cv::Mat& frame) {
        const auto now = Clock::now();
        switch (step) {
            case camaralumo::PreviewStep::Read:
                current = Trace{};
                current.read = now;
                current.stamp = camaralumo::sim::read_stamp(frame);
                break;
            case camaralumo::PreviewStep::Detected:
                current.detected = now;
                break;
            case camaralumo::PreviewStep::Drawn:
                current.drawn = now;
                break;
            case camaralumo::PreviewStep::Published: {
                current.published = now;
                // Looked up now: the camera reuses a stamp about a second later.
                const auto sent = camera.send_time(current.stamp);
                const auto sent_end = camera.send_end_time(current.stamp);
                const auto decoded = decode_times->decoded(current.stamp);
                std::lock_guard lock(mutex);
                if (++seen <= kWarmUpFrames || !sent || !sent_end || !decoded) break;
                current.sent = *sent;
                current.sent_end = *sent_end;
                current.decoded = *decoded;
                traces.push_back(current);
                break;
            }
        }
    };
    camaralumo::CameraWorker worker(camera_config(camera), hough, quality, options);
    worker.set_detection_parameters(hough, quality, true);
    worker.start();
    PreviewRun run;
    const bool ok = poll_preview([&] { return worker.shared_snapshot(); }, camera, run);
    worker.request_stop();
    if (!worker.wait_for_end(camaralumo::CameraWorker::kStopWaitSeconds)) {
        // Its step hook uses this function's variables: no return while it runs.
        std::fprintf(stderr, "preview_bench: the traced preview did not stop\n");
        std::_Exit(1);
    }
    if (!ok) return false;
    std::lock_guard lock(mutex);
    print_stages(traces);
    std::printf("  backend reads without a frame: %d\n", decode_times->empty_reads.load());
    return true;
}

}  // namespace

int main() {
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
    SimCamera camera(options);
    for (int slot = 0; slot < options.cached_frames; ++slot) camera.frame_jpeg(slot);

    const camaralumo::HoughSettings hough;
    const camaralumo::QualitySettings quality;

    // The preview exactly as the window runs it: the worker from the preview
    // module's parts, polled through the window's interface.
    PreviewRun run;
    {
        const camaralumo::RuntimeConfig config = camera_config(camera);
        auto worker = camaralumo::camera_preview_parts()->make_worker(
            config, hough, quality, "Local\\CamaraLumoPreviewBench");
        worker->set_live_parameters(hough, quality, camaralumo::overlay_from_config(config), true);
        worker->start();
        const bool ok = poll_preview([&] { return worker->snapshot(); }, camera, run);
        worker->request_stop();
        worker->wait_for_end(camaralumo::PreviewWorker::kStopWaitSeconds);
        if (!ok) return 1;
    }

    // Decoding and analysing the same frames once per camera frame, one thread
    // idle in between, as the preview's reader and worker are: the latency's
    // reference. Back to back, for comparison (not part of the goal).
    const References paced =
        decode_and_detect(camera, options.cached_frames, hough, quality, 1.0 / options.fps);
    const References back_to_back =
        decode_and_detect(camera, options.cached_frames, hough, quality, std::nullopt);
    const double x = median(run.latencies);
    const double y = median(paced.total);
    std::printf(
        "frames: %zu (jpeg %zu bytes, %d unreadable stamps, worker's own figure %.1f fps)\n",
        run.latencies.size(), camera.frame_jpeg(0).size(), run.unreadable, run.fps);
    std::printf("marks per frame: preview %.2f, reference %.2f\n",
                static_cast<double>(run.marks) / static_cast<double>(run.latencies.size()),
                static_cast<double>(paced.marks) / kMeasuredFrames);
    std::printf("source_fps: %.2f\n", run.source_fps);
    std::printf("preview_fps: %.2f\n", run.preview_fps);
    const double rate = run.source_fps > 0 ? run.preview_fps / run.source_fps : 0.0;
    std::printf("preview_fps_over_source: %.3f\n", rate);
    std::printf("goal (preview_fps >= 0.9 x source_fps): %s\n", rate >= 0.9 ? "met" : "missed");
    std::printf("preview_latency_ms_median: %.2f\n", x);
    std::printf(
        "decode_plus_detect_ms_median: %.2f (decode %.2f, detect %.2f; at the camera's pace)\n", y,
        median(paced.decode), median(paced.detect));
    std::printf("preview_latency_minus_reference_ms: %.2f\n", x - y);
    std::printf("goal (latency <= decode + detect + 5 ms): %s\n", x <= y + 5.0 ? "met" : "missed");
    std::printf("outside the goal: back to back, decode + detect %.2f (decode %.2f, detect %.2f)\n",
                median(back_to_back.total), median(back_to_back.decode),
                median(back_to_back.detect));

    return trace_stages(camera, options.cached_frames, hough, quality) ? 0 : 1;
}
