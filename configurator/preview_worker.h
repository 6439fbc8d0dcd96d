#pragma once
// The configurator's preview as the window sees it, without the image library:
// frames as plain bytes, detections as plain numbers. The camera worker behind
// it (configurator/camera_tester.h) lives in the preview module, which the
// program loads when the preview first starts (configurator/preview_module.h).
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "camera/capture/capture_info.h"
#include "camera/core/runtime_config.h"
#include "camera/vision/detection_result.h"
#include "camera/vision/detection_settings.h"
#include "camera/vision/hough_settings.h"
#include "camera/vision/quality_settings.h"

namespace camaralumo {

inline constexpr const char* PREVIEW_CAMERA_BUSY_TEXT =
    "La camara esta ocupada. Cierra la vista de CamaraLumo antes de iniciar la vista previa.";

// An 8-bit image: `height` rows of `stride` bytes, `channels` bytes per pixel
// (blue, green, red for camera frames). `keep` owns the bytes, so copies are
// cheap and share them; nobody writes through `data`.
struct PreviewImage {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::size_t stride = 0;
    const unsigned char* data = nullptr;
    std::shared_ptr<const void> keep;

    bool empty() const { return data == nullptr || width <= 0 || height <= 0; }
};

// Everything the window shows, copied together under the worker's lock; the
// worker holds its pictures as Image (OpenCV's inside the preview module), the
// window as PreviewImage.
template <class Image>
struct BasicPreviewState {
    Image display_frame;  // empty: none yet
    Image raw_frame;      // the frame as captured, without drawings
    DetectionResult result;
    // With the sub-pixel refinement on: one refined centre per accepted circle
    // of `result`, measured on the same frame. Empty with it off.
    std::vector<RefinedCircle> refined;
    CaptureInfo info;
    std::string status;
    std::string error;
    double fps = 0.0;
    // Frames published so far, and when the last one was (monotonic clock):
    // a poller tells a new frame from one it has already shown.
    unsigned long long frame_number = 0;
    std::chrono::steady_clock::time_point frame_time{};
};

using PreviewState = BasicPreviewState<PreviewImage>;

// The preview's capture thread: takes the camera lease, opens the configured
// source, detects and draws. Settings and camera controls change while it runs.
class PreviewWorker {
  public:
    // Longest wait of the window for a stopping worker.
    static constexpr double kStopWaitSeconds = 4.0;

    virtual ~PreviewWorker() = default;
    virtual void start() = 0;
    // Replace the records whole; `continuous` switches continuous detection
    // when given. Used from the next frame on.
    virtual void set_live_parameters(const HoughSettings& hough, const QualitySettings& quality,
                                     const OverlaySettings& overlay,
                                     std::optional<bool> continuous = std::nullopt) = 0;
    // Sub-pixel centres for the accepted circles from the next detection on.
    virtual void set_subpixel_refinement(bool on) = 0;
    // Exposure (ms) and gain (dB); NaN leaves that control as it is.
    virtual void request_camera_controls(double exposure_ms, double gain_db) = 0;
    virtual void request_detection_once() = 0;
    virtual void request_stop() = 0;
    virtual PreviewState snapshot() const = 0;
    // Waits at most `seconds` for the thread to end; true when it has ended
    // (or was never started).
    virtual bool wait_for_end(double seconds) = 0;
    virtual bool is_alive() const = 0;
};

// What the preview module hands the program.
struct PreviewParts {
    // A worker over `config` that takes the camera lease `lease_name`.
    std::function<std::unique_ptr<PreviewWorker>(
        const RuntimeConfig& config, const HoughSettings& hough, const QualitySettings& quality,
        const std::string& lease_name)>
        make_worker;
    // Writes `image` as a picture file (PNG); false when it cannot.
    std::function<bool(const PreviewImage& image, const std::filesystem::path& file)> write_image;
    // `frame` letterboxed into width × height, red, green, blue.
    std::function<PreviewImage(const PreviewImage& frame, int width, int height)> fit_for_display;
};

}  // namespace camaralumo
