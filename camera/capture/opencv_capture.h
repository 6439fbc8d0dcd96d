#pragma once
// OpenCVCapture: one OpenCV video capture opened with a chosen capture
// interface (DirectShow/V4L2 device, FFmpeg address, GStreamer pipeline).
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "camera/capture/capture_source.h"
#include "camera/core/runtime_config.h"

namespace camaralumo {

// The video capture behind an OpenCVCapture; replaceable so that the opening
// logic can be exercised without a device.
class VideoDevice {
  public:
    virtual ~VideoDevice() = default;
    virtual bool open(int index, int api) = 0;
    virtual bool open(const std::string& source, int api) = 0;
    // With OpenCV's open parameters (pairs of property id and value).
    virtual bool open(const std::string& source, int api, const std::vector<int>& params) = 0;
    virtual bool isOpened() const = 0;
    virtual bool read(cv::Mat& frame) = 0;
    virtual double get(int property) const = 0;
    virtual bool set(int property, double value) = 0;
    // Name of the capture interface in use; empty when not open.
    virtual std::string interface_name() const = 0;
    virtual void release() = 0;
};

using VideoDeviceFactory = std::function<std::unique_ptr<VideoDevice>()>;

// A cv::VideoCapture.
std::unique_ptr<VideoDevice> make_opencv_video_device();

// The interface that stands for DirectShow: CAP_DSHOW on Windows, CAP_V4L2 elsewhere.
int directshow_api();

class OpenCVCapture : public CaptureSource {
  public:
    using Source = std::variant<int, std::string>;

    // Throws CaptureError "OpenCV no pudo abrir <display_source>". A device
    // index gets the video-mode requests of the configuration (width, height,
    // fps, FOURCC, exposure, gain) unless `_apply_video_mode` is false. An
    // address is opened with `open_params` when there are any.
    OpenCVCapture(const Source& source, int api, const RuntimeConfig& config,
                  std::string backend_name, std::string display_source,
                  const VideoDeviceFactory& factory = make_opencv_video_device,
                  const std::vector<int>& open_params = {});
    ~OpenCVCapture() override;

    bool isOpened() override;
    FrameRead read() override;
    double get(int property) override;
    bool set(int property, double value) override;
    std::optional<ControlFlags> apply_controls(double exposure_ms, double gain_db) override;
    CaptureInfo info() override;
    // Safe while another thread is inside read(): the capture is then released
    // by that thread as soon as its read returns.
    void release() override;
    std::string backend_name() const override { return backend_name_; }

    const std::string& profile_name() const { return profile_name_; }

  private:
    void request_video_mode(const RuntimeConfig& config);

    std::string backend_name_;
    std::string display_source_;
    std::string profile_name_;
    double requested_fps_;
    std::unique_ptr<VideoDevice> device_;

    std::mutex state_mutex_;  // guards the two flags below, not the device
    bool reading_ = false;
    bool released_ = false;
};

}  // namespace camaralumo
