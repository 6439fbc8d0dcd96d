#pragma once
// CameraWorker: the configurator's camera preview on a thread of its own. It
// takes the camera lease, opens the configured source, reads frames, detects
// marks continuously or on request, draws guides and marks on a copy, and
// publishes frames, result, source information, status and frame rate for the
// window to poll. Settings and camera controls can be changed while it runs.
#include <chrono>
#include <functional>
#include <memory>
#include <opencv2/core/mat.hpp>
#include <optional>
#include <string>
#include <thread>

#include "camera/capture/capture_source.h"
#include "camera/core/camera_lease.h"
#include "camera/core/runtime_config.h"
#include "camera/vision/circle_detection.h"
#include "camera/vision/detection_settings.h"
#include "camera/vision/subpixel_refinement.h"
#include "configurator/preview_worker.h"

namespace camaralumo {

// Everything the window shows, as the worker holds it.
using PreviewSnapshot = BasicPreviewState<cv::Mat>;

// Opens the configured source (open_capture unless a test replaces it).
using PreviewSourceOpener = std::function<std::unique_ptr<CaptureSource>(const RuntimeConfig&)>;

// The steps of one frame through the worker, in order.
enum class PreviewStep { Read, Detected, Drawn, Published };

struct CameraWorkerOptions {
    std::string lease_name = CAMERA_MUTEX_NAME;
    PreviewSourceOpener opener;  // empty: open_capture
    // Called on the worker thread as each frame finishes a step, with the
    // frame as read (Detected also when no detection ran); for timing the
    // preview. Empty: nothing is called.
    std::function<void(PreviewStep, const cv::Mat& frame)> on_step;
};

class CameraWorker {
  public:
    // Longest wait of the window for a stopping worker.
    static constexpr double kStopWaitSeconds = 4.0;

    // Copies the configuration and both settings records and takes the overlay
    // settings from the configuration; the thread starts with start().
    CameraWorker(RuntimeConfig config, HoughSettings hough, QualitySettings quality,
                 CameraWorkerOptions options = {});
    // Asks a running thread to stop and waits for nothing: a thread blocked in
    // a read ends on its own later and releases the camera then.
    ~CameraWorker();
    CameraWorker(const CameraWorker&) = delete;
    CameraWorker& operator=(const CameraWorker&) = delete;

    // Starts the thread "CamaraLumoTesterCapture" (once).
    void start();

    // Replace the records whole; `continuous` switches continuous detection
    // when given. Used from the next frame on.
    void set_detection_parameters(const HoughSettings& hough, const QualitySettings& quality,
                                  std::optional<bool> continuous = std::nullopt);
    void set_live_parameters(const HoughSettings& hough, const QualitySettings& quality,
                             const OverlaySettings& overlay,
                             std::optional<bool> continuous = std::nullopt);
    // Sub-pixel centres for the accepted circles from the next detection on.
    void set_subpixel_refinement(bool on);
    // Exposure (ms) and gain (dB) for the source; NaN leaves that control as
    // it is. A pair not yet applied is replaced by a newer one.
    void request_camera_controls(double exposure_ms, double gain_db);
    // Analyses the next frame even with continuous detection off.
    void request_detection_once();
    // Noticed before the next read.
    void request_stop();

    // Everything taken together under the lock, the frames copied.
    PreviewSnapshot snapshot() const;
    // The same with the frames shared with the worker instead of copied, for a
    // reader that never writes into them (the window): the worker puts each
    // frame it publishes into an image of its own and never writes into it
    // again.
    PreviewSnapshot shared_snapshot() const;

    // Waits at most `seconds` for the thread to end; true when it has ended
    // (or was never started).
    bool wait_for_end(double seconds);
    bool is_alive() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
    std::thread thread_;
};

// The preview image: a copy of `frame` with the centre cross, the guide circle
// and each accepted circle with its number and offset from the centre.
cv::Mat draw_preview_result(const cv::Mat& frame, const DetectionResult& result,
                            const OverlaySettings& overlay);

}  // namespace camaralumo
