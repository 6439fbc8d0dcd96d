#include "runtime/view/camera_view.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <opencv2/highgui.hpp>
#include <opencv2/videoio.hpp>
#include <stdexcept>
#include <thread>
#include <variant>

#include "camera/capture/open_capture.h"
#include "camera/core/camera_lease.h"
#include "camera/core/logger.h"
#include "camera/platform/window_helpers.h"
#include "camera/vision/camera_window.h"
#include "camera/vision/subpixel_refinement.h"
#include "runtime/view/frame_rate_limit.h"
#include "runtime/view/grabacion_video.h"
#include "runtime/view/mat_frame.h"
#include "runtime/view/settled_mark.h"
#include "runtime/view/view_drawing.h"
#include "runtime/view/window_thread.h"

namespace camaralumo {
namespace {

constexpr const char* kLeaseBusy =
    "La camara esta siendo utilizada por el configurador u otra herramienta.";
constexpr auto kNoFramePause = std::chrono::milliseconds(5);

double wall_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Visibility of a window; a window that cannot be asked counts as closed
// (Qt's backend throws once the window is gone).
bool window_visible(const std::string& title) {
    try {
        return cv::getWindowProperty(title, cv::WND_PROP_VISIBLE) > 0.0;
    } catch (...) {
        return false;
    }
}

// How long the window manager gets to apply a size before the view goes on.
constexpr auto kResizeWait = std::chrono::milliseconds(1000);

// Lets the window system work until the window's image has this size, or the
// bound passes. The window manager applies a size in its own time; a size
// locked before would be the old one.
bool wait_for_image_size(const std::string& title, cv::Size wanted) {
    const auto deadline = std::chrono::steady_clock::now() + kResizeWait;
    for (;;) {
        WindowThread::instance().wait_key(10);
        const auto rect = window_image_rect(title);
        if (rect && rect->size() == wanted) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
    }
}

// Moves the window to its configured place, kept on the screen.
void place_window(const std::string& title, const RuntimeConfig& cfg) {
    try {
        const cv::Point wanted(static_cast<int>(cfg.whole("win_x")),
                               static_cast<int>(cfg.whole("win_y")));
        cv::moveWindow(title, wanted.x, wanted.y);
        WindowThread::instance().wait_key(10);
        const auto rect = window_image_rect(title);
        if (!rect) throw std::runtime_error("no puedo leer el rectangulo de la ventana");
        const auto screen = platform::virtual_screen();
        if (!screen) throw std::runtime_error("no hay pantalla");
        const cv::Point clamped =
            clamp_to_screen(rect->tl(), rect->size(),
                            cv::Rect(screen->x, screen->y, screen->width, screen->height));
        if (clamped != rect->tl()) {
            cv::moveWindow(title, clamped.x, clamped.y);
            WindowThread::instance().wait_key(10);
        }
    } catch (const std::exception& e) {
        logger().warning("No pude recolocar la ventana de preview: {}", e.what());
    }
}

// Opening steps of the window, on the window thread.
void open_window(const std::string& title, const RuntimeConfig& cfg, cv::Size frame_size) {
    // Free ratio: the picture fills the window, letterboxed by the view itself;
    // a toolkit keeping the ratio would lock in the aspect of the first image.
    cv::namedWindow(title, cv::WINDOW_NORMAL | cv::WINDOW_GUI_NORMAL | cv::WINDOW_FREERATIO);
    const bool fixed =
        cfg.flag("win_fixed") && cfg.whole("win_fixed_w") > 0 && cfg.whole("win_fixed_h") > 0;
    const cv::Size size = fixed ? cv::Size(static_cast<int>(cfg.whole("win_fixed_w")),
                                           static_cast<int>(cfg.whole("win_fixed_h")))
                                : frame_size;
    cv::resizeWindow(title, size.width, size.height);
    if (fixed && !wait_for_image_size(title, size))
        logger().debug("[PREVIEW] La ventana no tomo {}x{} a tiempo", size.width, size.height);
    place_window(title, cfg);
    // Locked last: the toolkit sets the window's size limits anew whenever it
    // moves or sizes it, which would undo a lock made before the placement.
    if (fixed) disable_window_resize(title);
    if (cfg.flag("win_top")) set_window_topmost(title);
}

}  // namespace

std::string capture_info_repr(const CaptureInfo& info) {
    std::string out = "{";
    for (const auto& [key, value] : info) {
        if (out.size() > 1) out += ", ";
        out += py_repr(key) + ": ";
        if (std::holds_alternative<std::monostate>(value))
            out += "None";
        else if (const auto* text = std::get_if<std::string>(&value))
            out += py_repr(*text);
        else
            out += info_value_text(value);
    }
    return out + "}";
}

cv::Point clamp_to_screen(cv::Point wanted, cv::Size image, const cv::Rect& screen) {
    const int max_x = screen.x + std::max(0, screen.width - image.width);
    const int max_y = screen.y + std::max(0, screen.height - image.height);
    return {std::clamp(wanted.x, screen.x, max_x), std::clamp(wanted.y, screen.y, max_y)};
}

CameraView::CameraView(CNCMonitor& monitor, ViewHooks hooks)
    : monitor_(monitor), hooks_(std::move(hooks)) {}

void CameraView::camera_loop(Event& stop_evt) {
    logger().debug("[PREVIEW] Entrando en camera_loop");
    const std::string title = monitor_.preview_win_name;
    WindowThread& windows = WindowThread::instance();
    CameraLease lease;
    std::unique_ptr<CaptureSource> source;
    std::unique_ptr<cv::VideoWriter> writer;
    try {
        if (!lease.acquire()) throw std::runtime_error(kLeaseBusy);
        const auto cfg = monitor_.cfg.load();  // not replaced while a view is open
        source = open_capture(*cfg);

        double width = source->get(cv::CAP_PROP_FRAME_WIDTH);
        double height = source->get(cv::CAP_PROP_FRAME_HEIGHT);
        double rate = source->get(cv::CAP_PROP_FPS);
        if (width <= 0) width = static_cast<double>(cfg->whole("width"));
        if (height <= 0) height = static_cast<double>(cfg->whole("height"));
        if (rate <= 0) rate = cfg->real("fps");
        const double exposure = source->get(cv::CAP_PROP_EXPOSURE);
        const double gain = source->get(cv::CAP_PROP_GAIN);
        const cv::Size size(static_cast<int>(width), static_cast<int>(height));
        logger().info("[PREVIEW] Camara abierta: {}x{} @ {:.2f} (exp={:.3f} gain={:.3f})",
                      size.width, size.height, rate, exposure, gain);
        logger().info("[PREVIEW] Fuente: {}", capture_info_repr(capture_info(*source)));

        writer = make_writer(*cfg, rate, size);
        windows.run([&] { open_window(title, *cfg, size); });

        const ViewLook look = view_look_from_config(*cfg, exposure, gain);
        const double fps_limit = cfg->real("software_fps_limit");
        cv::Size shown_size = size;
        MeasuredRate rate_meter;  // a frame shows the rate measured at the one before

        while (!stop_evt.is_set()) {
            FrameRead got = source->read();
            if (!got.ok || got.frame.empty()) {
                std::this_thread::sleep_for(kNoFramePause);
                if (!windows.run([&] { return window_visible(title); })) break;
                continue;
            }
            cv::Mat frame = std::move(got.frame);
            try {
                monitor_.latest_frame.publish(std::make_shared<const MatFrame>(frame.clone()));
            } catch (...) {
            }
            if (hooks_.qr_frame) hooks_.qr_frame(frame, monitor_);

            draw_view_frame(frame, monitor_.deteccion_circulos.load(),
                            *monitor_.parametros_hough.load(), *monitor_.qc.load(), look,
                            rate_meter.value());
            const double pass_time = wall_seconds();
            const auto pass_steady = std::chrono::steady_clock::now();
            rate_meter.tick(pass_time);

            const bool visible = windows.run([&] {
                // The window thread also lets the window system work between
                // frames, so a close by the operator may already have destroyed
                // the window; showing would create it again and lose the close.
                if (!window_visible(title)) return false;
                if (const auto rect = window_image_rect(title)) shown_size = rect->size();
                cv::imshow(title, fit_frame_keep_aspect(frame, std::max(1, shown_size.width),
                                                        std::max(1, shown_size.height)));
                WindowThread::instance().wait_key(1);
                return window_visible(title);
            });
            if (writer) writer->write(frame);
            if (!visible) break;

            // On the steady clock (a wall clock set back would hold the view),
            // and the stop event ends the wait.
            const double rest = frame_rate_pause_s(
                fps_limit,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - pass_steady)
                    .count());
            if (rest > 0 && stop_evt.wait_for(rest)) break;
        }
    } catch (const std::exception& e) {
        logger().exception(std::current_exception(), "[PREVIEW] FALLO crítico en camera_loop: {}",
                           e.what());
    } catch (...) {
        logger().exception(std::current_exception(), "[PREVIEW] FALLO crítico en camera_loop: {}",
                           "fallo desconocido");
    }

    // Closing, whatever ended the view; each step on its own so that one
    // failure does not keep the others from running.
    try {
        if (source) source->release();
    } catch (...) {
    }
    try {
        if (writer) writer->release();
    } catch (...) {
    }
    try {
        windows.run([] {
            cv::destroyAllWindows();
            WindowThread::instance().wait_key(1);
        });
    } catch (...) {
    }
    lease.release();
    monitor_.latest_frame.clear();
    logger().info("[PREVIEW] Vista cerrada; programa sigue en headless.");
}

namespace {

// A mark's centre as the measurement uses it: refined when the switch is on
// (a failed fit gives back the whole-pixel centre, and says why).
PixelCentre measured_centre(const cv::Mat& frame, const Circle& c, const HoughSettings& hough,
                            const QualityControl& qc) {
    if (!qc.refine_subpixel) return {static_cast<double>(c.x), static_cast<double>(c.y)};
    const RefinedCircle r = refine_circle(frame, c, refine_settings(hough, qc.quality));
    if (r.outcome != RefineOutcome::refined)
        logger().info("Centro subpixel no refinado ({}); se usa el centro entero.",
                      refine_outcome_name(r.outcome));
    return {r.x, r.y};
}

}  // namespace

MarkOffset CameraView::offset_of(const cv::Mat& frame, PixelCentre centre,
                                 EvidenceRecord& trace) const {
    const double px = centre.x - frame.cols / 2;
    const double py = centre.y - frame.rows / 2;
    trace.centre = centre;
    trace.offset_px = PixelCentre{px, py};
    const auto [x, y] = monitor_._registration_vector(px, py);
    if (trace.scale != 0.0) return {x / trace.scale, y / trace.scale};
    return {x, y};
}

MarkOffset CameraView::select_among(const cv::Mat& frame, const DetectionResult& found) {
    if (!hooks_.select_circle) return {};
    const std::vector<Circle> offered(
        found.circles.begin(), found.circles.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(
                                                           4, found.circles.size())));
    return hooks_.select_circle(frame.clone(), offered, monitor_.preview_win_name);
}

MarkOffset CameraView::measure() {
    const auto cfg = monitor_.cfg.load();
    const SettleSettings settle = settle_settings(*cfg);
    EvidenceRecord trace;
    trace.scale = monitor_.relacion_pixeles_milimetros.load();
    if (!std::isfinite(trace.scale)) trace.scale = 0.0;
    const MarkOffset answer = settle.on() ? measure_settled(settle, trace) : measure_once(trace);

    const EvidenceSettings evidence = evidence_settings(*cfg);
    if (evidence.on() && !trace.frame.empty()) {
        // Only a queue push here: drawing, encoding and writing are the writer's.
        trace.answer = answer;
        trace.job = path_to_utf8(path_from_utf8(monitor_._ultimo_trabajo_path).filename());
        trace.time = std::chrono::system_clock::now();
        if (!evidence_) evidence_ = std::make_unique<EvidenceWriter>();
        evidence_->submit(std::move(trace), evidence);
    }
    return answer;
}

MarkOffset CameraView::measure_once(EvidenceRecord& trace) {
    const auto newest = monitor_.latest_frame.newest();
    const cv::Mat frame = frame_image(newest.frame.get());
    if (frame.empty()) return {};

    const auto hough = monitor_.parametros_hough.load();
    const auto qc = monitor_.qc.load();
    const DetectionResult found = detect_circles(frame, *hough, qc->quality);
    trace.frame = frame;
    trace.found = found;
    if (found.candidates.empty()) {
        trace.outcome = "sin candidatos";
        return {};
    }
    if (found.circles.empty()) {
        trace.outcome = "ninguno pasa QC";
        logger().info("No hay circulos que pasen QC en este fotograma.");
        return {};
    }
    if (found.circles.size() == 1) {
        trace.outcome = "una marca";
        return offset_of(frame, measured_centre(frame, found.circles.front(), *hough, *qc), trace);
    }
    trace.outcome = "seleccion manual";
    return select_among(frame, found);
}

MarkOffset CameraView::measure_settled(const SettleSettings& settle, EvidenceRecord& trace) {
    const auto hough = monitor_.parametros_hough.load();
    const auto qc = monitor_.qc.load();
    cv::Mat frame;  // the last frame looked at, and what it showed
    DetectionResult found;
    long long sequence = 0;
    const auto look = [&] {
        const auto newest = monitor_.latest_frame.newest();
        frame = frame_image(newest.frame.get());
        sequence = newest.sequence;
        FrameLook seen;
        if (frame.empty()) return seen;
        seen.frame = true;
        found = detect_circles(frame, *hough, qc->quality);
        seen.accepted = static_cast<int>(found.circles.size());
        if (seen.accepted == 1)
            seen.centre = measured_centre(frame, found.circles.front(), *hough, *qc);
        return seen;
    };
    const auto wait_next = [&](double seconds) {
        return monitor_._wait_for_fresh_frame(sequence, seconds);
    };
    const SettleOutcome got = settle_mark(settle, look, wait_next, monotonic_now);
    trace.frame = frame;
    trace.found = found;
    trace.frames = got.kind == SettleOutcome::Kind::settled ? settle.frames : got.run;
    trace.spread_px = got.spread;

    using Kind = SettleOutcome::Kind;
    switch (got.kind) {
        case Kind::settled:
            trace.outcome = "asentada";
            return offset_of(frame, got.mean, trace);
        case Kind::several:
            trace.outcome = "seleccion manual";
            return select_among(frame, found);
        case Kind::timed_out:
            trace.outcome = "sin asentar";
            logger().info(
                "Imagen sin asentar en {} ms: dispersion {:.2f} px en los ultimos {} fotogramas "
                "con una marca (tolerancia {:.2f} px, se piden {}).",
                std::lround(settle.timeout_s * 1000.0), got.spread, got.run, settle.tolerance_px,
                settle.frames);
            return {};
        case Kind::no_mark:
            trace.outcome = found.candidates.empty() ? "sin candidatos" : "ninguno pasa QC";
            // As a single frame would answer: only a refusal by the quality tests is told.
            if (!found.candidates.empty())
                logger().info("No hay circulos que pasen QC en este fotograma.");
            return {};
        case Kind::no_frame:
            return {};
    }
    return {};
}

void install_camera_view(CNCMonitor& monitor, ViewHooks hooks) {
    auto view = std::make_shared<CameraView>(monitor, std::move(hooks));
    monitor.set_camera_loop([view](Event& stop_evt) { view->camera_loop(stop_evt); });
    monitor.set_mark_measurer([view] { return view->measure(); });
}

}  // namespace camaralumo
