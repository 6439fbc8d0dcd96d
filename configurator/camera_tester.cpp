#include "configurator/camera_tester.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <utility>

#include "camera/capture/open_capture.h"
#include "camera/core/logger.h"
#include "camera/platform/threads.h"

namespace camaralumo {

using Clock = std::chrono::steady_clock;

struct CameraWorker::State {
    // Fixed at creation.
    RuntimeConfig config;
    std::string lease_name;
    PreviewSourceOpener opener;
    std::function<void(PreviewStep, const cv::Mat&)> on_step;

    void step(PreviewStep done, const cv::Mat& frame) const {
        if (on_step) on_step(done, frame);
    }

    // Everything below is guarded by `lock`.
    mutable std::recursive_mutex lock;
    HoughSettings hough;
    QualitySettings quality;
    OverlaySettings overlay;
    bool continuous = false;
    bool detect_once = false;
    bool refine = false;
    std::optional<std::pair<double, double>> pending_controls;
    cv::Mat display_frame;
    cv::Mat raw_frame;
    DetectionResult result;
    std::vector<RefinedCircle> refined;
    CaptureInfo info;
    std::string status = "Iniciando camara...";
    std::string error;
    double fps = 0.0;
    unsigned long long frame_number = 0;
    Clock::time_point frame_time{};

    // The stop request, waitable so that the pause after a failed read ends at once.
    mutable std::mutex stop_mutex;
    std::condition_variable stop_changed;
    bool stop_requested = false;

    // Set by the thread as its very last step.
    mutable std::mutex end_mutex;
    std::condition_variable end_changed;
    bool started = false;
    bool ended = false;

    bool stopping() const {
        std::lock_guard guard(stop_mutex);
        return stop_requested;
    }
    void pause(std::chrono::milliseconds time) {
        std::unique_lock guard(stop_mutex);
        stop_changed.wait_for(guard, time, [&] { return stop_requested; });
    }
    bool has_ended() const {
        std::lock_guard guard(end_mutex);
        return ended;
    }
};

namespace {

cv::Scalar bgr(const Colour& c) {
    return cv::Scalar(c.b, c.g, c.r);
}

std::string one_decimal(double value) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    return std::string(buffer, result.ptr);
}

// Frames per second over the arrival times kept (at most 31).
class RateWindow {
  public:
    // Adds an arrival; gives the rate when it can be told.
    std::optional<double> add(Clock::time_point t) {
        times_.push_back(t);
        while (times_.size() > 31) times_.pop_front();
        if (times_.size() < 2) return std::nullopt;
        const double span = std::chrono::duration<double>(times_.back() - times_.front()).count();
        if (span <= 0) return std::nullopt;
        return static_cast<double>(times_.size() - 1) / span;
    }

  private:
    std::deque<Clock::time_point> times_;
};

void capture_loop(CameraWorker::State& s, CaptureSource& source) {
    {
        CaptureInfo info = capture_info(source);
        std::lock_guard guard(s.lock);
        const std::string backend = info.text("backend");
        s.info = std::move(info);
        s.status = "Conectada mediante " + (backend.empty() ? std::string("camara") : backend);
    }
    int failures = 0;
    auto next_refresh = Clock::now() + std::chrono::seconds(1);
    RateWindow rate;

    while (!s.stopping()) {
        std::optional<std::pair<double, double>> controls;
        {
            std::lock_guard guard(s.lock);
            controls.swap(s.pending_controls);
        }
        if (controls) {
            const ControlFlags applied =
                apply_capture_controls(source, controls->first, controls->second);
            std::lock_guard guard(s.lock);
            s.info.set("exposicion_en_vivo",
                       std::string(applied.exposure ? "aplicada" : "no compatible"));
            s.info.set("ganancia_en_vivo",
                       std::string(applied.gain ? "aplicada" : "no compatible"));
        }

        FrameRead got = source.read();
        if (!got.ok || got.frame.empty()) {
            if (++failures >= 3) {
                CaptureInfo fresh = capture_info(source);
                std::lock_guard guard(s.lock);
                s.info = std::move(fresh);
                s.status = "Esperando imagen o reconectando...";
            }
            s.pause(std::chrono::milliseconds(20));
            continue;
        }
        // A read that returned after the stop request ends here: an abandoned
        // worker does no more than give back its source and lease.
        if (s.stopping()) break;
        s.step(PreviewStep::Read, got.frame);
        failures = 0;
        const std::optional<double> fps = rate.add(Clock::now());

        HoughSettings hough;
        QualitySettings quality;
        OverlaySettings overlay;
        bool detect = false;
        bool refine = false;
        DetectionResult result;
        std::vector<RefinedCircle> refined;
        {
            std::lock_guard guard(s.lock);
            hough = s.hough;
            quality = s.quality;
            overlay = s.overlay;
            detect = s.continuous || s.detect_once;
            refine = s.refine;
            s.detect_once = false;
            result = s.result;
            refined = s.refined;
        }
        // Detection and drawing work on copies, so no setter waits for them.
        // Refined centres always belong to the frame the result was found on.
        if (detect) {
            result = detect_circles(got.frame, hough, quality);
            refined.clear();
            if (refine)
                refined =
                    refine_circles(got.frame, result.circles, refine_settings(hough, quality));
        }
        s.step(PreviewStep::Detected, got.frame);
        cv::Mat display = draw_preview_result(got.frame, result, overlay);
        s.step(PreviewStep::Drawn, got.frame);

        std::optional<CaptureInfo> fresh;
        if (Clock::now() >= next_refresh) {
            fresh = capture_info(source);
            next_refresh = Clock::now() + std::chrono::seconds(1);
        }
        {
            std::lock_guard guard(s.lock);
            if (fps) s.fps = *fps;
            std::string status = "Imagen activa: " + one_decimal(s.fps) + " fps";
            if (detect) status += ", " + std::to_string(result.circles.size()) + " marcas validas";
            s.raw_frame = got.frame;  // shared: the worker never writes into a read frame
            s.display_frame = std::move(display);
            s.result = std::move(result);
            s.refined = std::move(refined);
            s.status = std::move(status);
            ++s.frame_number;
            s.frame_time = Clock::now();
            if (fresh) s.info = std::move(*fresh);
        }
        s.step(PreviewStep::Published, got.frame);
    }
}

void run_worker(CameraWorker::State& s) {
    platform::set_current_thread_name("CamaraLumoTesterCapture");
    // The lease belongs to this thread: it is taken and given back here.
    CameraLease lease(s.lease_name);
    std::unique_ptr<CaptureSource> source;
    try {
        if (!lease.acquire()) throw CaptureError(PREVIEW_CAMERA_BUSY_TEXT);
        if (!s.stopping()) {
            source = s.opener ? s.opener(s.config) : open_capture(s.config);
            capture_loop(s, *source);
        }
    } catch (...) {
        const std::string text = current_failure_text();
        logger().exception(std::current_exception(), "Fallo en el comprobador de camara: {}", text);
        std::lock_guard guard(s.lock);
        s.error = text;
        s.status = "No se pudo iniciar la camara";
    }
    if (source) {
        try {
            source->release();
        } catch (...) {
        }
        source.reset();
    }
    lease.release();  // nothing happens when it was not acquired
    {
        std::lock_guard guard(s.lock);
        if (s.error.empty()) s.status = "Camara detenida";
    }
    {
        std::lock_guard guard(s.end_mutex);
        s.ended = true;
    }
    s.end_changed.notify_all();
}

}  // namespace

CameraWorker::CameraWorker(RuntimeConfig config, HoughSettings hough, QualitySettings quality,
                           CameraWorkerOptions options)
    : state_(std::make_shared<State>()) {
    state_->overlay = overlay_from_config(config);
    state_->config = std::move(config);
    state_->hough = hough;
    state_->quality = quality;
    state_->lease_name = std::move(options.lease_name);
    state_->opener = std::move(options.opener);
    state_->on_step = std::move(options.on_step);
}

CameraWorker::~CameraWorker() {
    request_stop();
    if (!thread_.joinable()) return;
    if (state_->has_ended())
        thread_.join();
    else
        thread_.detach();  // it holds its own share of the state
}

void CameraWorker::start() {
    {
        std::lock_guard guard(state_->end_mutex);
        if (state_->started) return;
        state_->started = true;
    }
    thread_ = std::thread([state = state_] { run_worker(*state); });
}

void CameraWorker::set_detection_parameters(const HoughSettings& hough,
                                            const QualitySettings& quality,
                                            std::optional<bool> continuous) {
    std::lock_guard guard(state_->lock);
    state_->hough = hough;
    state_->quality = quality;
    if (continuous) state_->continuous = *continuous;
}

void CameraWorker::set_live_parameters(const HoughSettings& hough, const QualitySettings& quality,
                                       const OverlaySettings& overlay,
                                       std::optional<bool> continuous) {
    std::lock_guard guard(state_->lock);
    set_detection_parameters(hough, quality, continuous);
    state_->overlay = overlay;
}

void CameraWorker::set_subpixel_refinement(bool on) {
    std::lock_guard guard(state_->lock);
    state_->refine = on;
}

void CameraWorker::request_camera_controls(double exposure_ms, double gain_db) {
    std::lock_guard guard(state_->lock);
    state_->pending_controls = std::make_pair(exposure_ms, gain_db);
}

void CameraWorker::request_detection_once() {
    std::lock_guard guard(state_->lock);
    state_->detect_once = true;
}

void CameraWorker::request_stop() {
    {
        std::lock_guard guard(state_->stop_mutex);
        state_->stop_requested = true;
    }
    state_->stop_changed.notify_all();
    std::lock_guard guard(state_->lock);
    // An ended worker keeps its last status ("Camara detenida" or the failure).
    if (!state_->has_ended()) state_->status = "Deteniendo camara...";
}

PreviewSnapshot CameraWorker::shared_snapshot() const {
    PreviewSnapshot snap;
    std::lock_guard guard(state_->lock);
    snap.display_frame = state_->display_frame;
    snap.raw_frame = state_->raw_frame;
    snap.result = state_->result;
    snap.refined = state_->refined;
    snap.info = state_->info;
    snap.status = state_->status;
    snap.error = state_->error;
    snap.fps = state_->fps;
    snap.frame_number = state_->frame_number;
    snap.frame_time = state_->frame_time;
    return snap;
}

PreviewSnapshot CameraWorker::snapshot() const {
    // Copied after the lock, without holding up the next publication.
    PreviewSnapshot snap = shared_snapshot();
    snap.display_frame = snap.display_frame.clone();
    snap.raw_frame = snap.raw_frame.clone();
    return snap;
}

bool CameraWorker::wait_for_end(double seconds) {
    {
        std::unique_lock guard(state_->end_mutex);
        if (!state_->started) return true;
        if (!state_->end_changed.wait_for(guard, std::chrono::duration<double>(seconds),
                                          [&] { return state_->ended; }))
            return false;
    }
    if (thread_.joinable()) thread_.join();
    return true;
}

bool CameraWorker::is_alive() const {
    std::lock_guard guard(state_->end_mutex);
    return state_->started && !state_->ended;
}

cv::Mat draw_preview_result(const cv::Mat& frame, const DetectionResult& result,
                            const OverlaySettings& overlay) {
    cv::Mat out = frame.clone();
    const cv::Point centre(out.cols / 2, out.rows / 2);
    cv::drawMarker(out, centre, bgr(overlay.cross_color), cv::MARKER_CROSS, 26,
                   std::max(1, overlay.cross_thickness));
    cv::circle(out, centre, std::max(1, overlay.circle_diameter / 2), bgr(overlay.circle_color),
               std::max(1, overlay.circle_thickness));
    const Colour palette[4] = {
        overlay.detector_color_1, overlay.detector_color_2, {0, 220, 0}, {255, 180, 0}};
    for (size_t i = 0; i < result.circles.size(); ++i) {
        const Circle& c = result.circles[i];
        const cv::Scalar colour = bgr(palette[i % 4]);
        cv::circle(out, {c.x, c.y}, c.r, colour, 2);
        cv::circle(out, {c.x, c.y}, 2, colour, 3);
        const std::string label = "#" + std::to_string(i + 1) + " (" +
                                  std::to_string(c.x - centre.x) + ", " +
                                  std::to_string(c.y - centre.y) + ")";
        cv::putText(out, label, {c.x + 6, std::max(18, c.y - 6)}, cv::FONT_HERSHEY_SIMPLEX, 0.5,
                    colour, 1, cv::LINE_AA);
    }
    return out;
}

}  // namespace camaralumo
