#include "configurator/camera_preview_parts.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string_view>
#include <utility>
#include <vector>

#include "camera/core/atomic_file.h"
#include "camera/vision/circle_detection.h"

namespace camaralumo {
namespace {

// The camera worker behind the plain interface.
class CameraPreviewWorker final : public PreviewWorker {
  public:
    CameraPreviewWorker(RuntimeConfig config, HoughSettings hough, QualitySettings quality,
                        CameraWorkerOptions options)
        : worker_(std::move(config), hough, quality, std::move(options)) {}

    void start() override { worker_.start(); }
    void set_live_parameters(const HoughSettings& hough, const QualitySettings& quality,
                             const OverlaySettings& overlay,
                             std::optional<bool> continuous) override {
        worker_.set_live_parameters(hough, quality, overlay, continuous);
    }
    void set_subpixel_refinement(bool on) override { worker_.set_subpixel_refinement(on); }
    void request_camera_controls(double exposure_ms, double gain_db) override {
        worker_.request_camera_controls(exposure_ms, gain_db);
    }
    void request_detection_once() override { worker_.request_detection_once(); }
    void request_stop() override { worker_.request_stop(); }
    PreviewState snapshot() const override {
        // PreviewImage is read-only, so the worker's frames are shared, not
        // copied: the window polls every 40 ms and would otherwise copy two
        // full frames each time.
        PreviewSnapshot snap = worker_.shared_snapshot();
        PreviewState state;
        state.display_frame = preview_image(std::move(snap.display_frame));
        state.raw_frame = preview_image(std::move(snap.raw_frame));
        state.result = std::move(snap.result);
        state.refined = std::move(snap.refined);
        state.info = std::move(snap.info);
        state.status = std::move(snap.status);
        state.error = std::move(snap.error);
        state.fps = snap.fps;
        state.frame_number = snap.frame_number;
        state.frame_time = snap.frame_time;
        return state;
    }
    bool wait_for_end(double seconds) override { return worker_.wait_for_end(seconds); }
    bool is_alive() const override { return worker_.is_alive(); }

  private:
    CameraWorker worker_;
};

}  // namespace

PreviewImage preview_image(cv::Mat frame) {
    PreviewImage image;
    if (frame.empty()) return image;
    if (frame.depth() != CV_8U) frame.convertTo(frame, CV_8U);
    auto kept = std::make_shared<cv::Mat>(std::move(frame));
    image.width = kept->cols;
    image.height = kept->rows;
    image.channels = kept->channels();
    image.stride = kept->step[0];
    image.data = kept->data;
    image.keep = std::move(kept);
    return image;
}

cv::Mat mat_view(const PreviewImage& image) {
    if (image.empty()) return {};
    return cv::Mat(image.height, image.width, CV_8UC(image.channels),
                   const_cast<unsigned char*>(image.data), image.stride);
}

std::shared_ptr<const PreviewParts> camera_preview_parts(PreviewSourceOpener opener) {
    auto parts = std::make_shared<PreviewParts>();
    parts->make_worker = [opener](const RuntimeConfig& config, const HoughSettings& hough,
                                  const QualitySettings& quality, const std::string& lease_name) {
        CameraWorkerOptions options;
        options.lease_name = lease_name;
        options.opener = opener;
        return std::unique_ptr<PreviewWorker>(
            std::make_unique<CameraPreviewWorker>(config, hough, quality, std::move(options)));
    };
    // Encoded in memory, then the file replaced in one step: a failed write
    // leaves no half picture (and the path needs no narrow-text form).
    parts->write_image = [](const PreviewImage& image, const std::filesystem::path& file) {
        try {
            // Into an existing folder only, as a plain write would.
            if (!std::filesystem::is_directory(file.parent_path())) return false;
            std::vector<unsigned char> png;
            if (!cv::imencode(".png", mat_view(image), png)) return false;
            write_file_atomically(
                file, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
            return true;
        } catch (const std::exception&) {  // OpenCV's and the file system's
            return false;
        }
    };
    parts->fit_for_display = [](const PreviewImage& frame, int width, int height) {
        const cv::Mat fitted = fit_frame_keep_aspect(mat_view(frame), width, height);
        cv::Mat rgb;
        cv::cvtColor(fitted, rgb, cv::COLOR_BGR2RGB);
        return preview_image(std::move(rgb));
    };
    return parts;
}

}  // namespace camaralumo
