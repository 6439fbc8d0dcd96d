#include "camera/capture/opencv_capture.h"

#include <cmath>
#include <opencv2/videoio.hpp>

#include "camera/capture/config_values.h"
#include "camera/text/ascii_text.h"

namespace camaralumo {

namespace cfg = capture_config;

namespace {

class OpenCVVideoDevice : public VideoDevice {
  public:
    bool open(int index, int api) override { return capture_.open(index, api); }
    bool open(const std::string& source, int api) override { return capture_.open(source, api); }
    bool open(const std::string& source, int api, const std::vector<int>& params) override {
        return capture_.open(source, api, params);
    }
    bool isOpened() const override { return capture_.isOpened(); }
    bool read(cv::Mat& frame) override { return capture_.read(frame); }
    double get(int property) const override { return capture_.get(property); }
    bool set(int property, double value) override { return capture_.set(property, value); }
    std::string interface_name() const override {
        if (!capture_.isOpened()) return {};
        try {
            return capture_.getBackendName();
        } catch (const cv::Exception&) {
            return {};
        }
    }
    void release() override { capture_.release(); }

  private:
    cv::VideoCapture capture_;
};

}  // namespace

std::unique_ptr<VideoDevice> make_opencv_video_device() {
    return std::make_unique<OpenCVVideoDevice>();
}

int directshow_api() {
#ifdef _WIN32
    return cv::CAP_DSHOW;
#else
    return cv::CAP_V4L2;
#endif
}

OpenCVCapture::OpenCVCapture(const Source& source, int api, const RuntimeConfig& config,
                             std::string backend_name, std::string display_source,
                             const VideoDeviceFactory& factory, const std::vector<int>& open_params)
    : backend_name_(std::move(backend_name)),
      display_source_(std::move(display_source)),
      profile_name_(cfg::text(config, "_capture_profile")),
      requested_fps_(cfg::real(config, "fps", 30.0)),
      device_(factory()) {
    bool opened = false;
    try {
        if (const int* index = std::get_if<int>(&source))
            opened = device_->open(*index, api);
        else if (open_params.empty())
            opened = device_->open(std::get<std::string>(source), api);
        else
            opened = device_->open(std::get<std::string>(source), api, open_params);
        opened = opened && device_->isOpened();
    } catch (const std::exception&) {
        opened = false;
    }
    if (!opened) {
        device_->release();
        throw CaptureError("OpenCV no pudo abrir " + display_source_);
    }
    bool apply_mode = !cfg::is_false(config, "_apply_video_mode");
    if (std::holds_alternative<int>(source) && apply_mode) request_video_mode(config);
}

OpenCVCapture::~OpenCVCapture() {
    release();
}

void OpenCVCapture::request_video_mode(const RuntimeConfig& config) {
    std::string fourcc = config.contains("_fourcc_override") ? cfg::text(config, "_fourcc_override")
                                                             : cfg::text(config, "fourcc");
    fourcc = std::string(trim(fourcc));
    if (fourcc.size() == 4)
        device_->set(cv::CAP_PROP_FOURCC,
                     cv::VideoWriter::fourcc(fourcc[0], fourcc[1], fourcc[2], fourcc[3]));
    device_->set(cv::CAP_PROP_FRAME_WIDTH, static_cast<double>(cfg::whole(config, "width", 720)));
    device_->set(cv::CAP_PROP_FRAME_HEIGHT, static_cast<double>(cfg::whole(config, "height", 540)));
    device_->set(cv::CAP_PROP_FPS, requested_fps_);
    double exposure_ms = cfg::real(config, "exposure_ms", std::nan(""));
    if (!std::isnan(exposure_ms)) device_->set(cv::CAP_PROP_EXPOSURE, exposure_ms / 1000.0);
    double gain_db = cfg::real(config, "gain_db", std::nan(""));
    if (!std::isnan(gain_db)) device_->set(cv::CAP_PROP_GAIN, gain_db);
}

bool OpenCVCapture::isOpened() {
    {
        std::lock_guard lock(state_mutex_);
        if (released_) return false;
    }
    return device_->isOpened();
}

FrameRead OpenCVCapture::read() {
    {
        std::lock_guard lock(state_mutex_);
        if (released_) return {};
        reading_ = true;
    }
    cv::Mat frame;
    bool ok = false;
    try {
        ok = device_->read(frame);
    } catch (const std::exception&) {
        ok = false;
    }
    std::lock_guard lock(state_mutex_);
    reading_ = false;
    if (released_) {
        device_->release();  // release() came while we were reading
        return {};
    }
    if (!ok) return {};
    return {true, std::move(frame)};
}

double OpenCVCapture::get(int property) {
    double value = device_->get(property);
    if (property == cv::CAP_PROP_FPS && value <= 0) return requested_fps_;
    return value;
}

bool OpenCVCapture::set(int property, double value) {
    return device_->set(property, value);
}

std::optional<ControlFlags> OpenCVCapture::apply_controls(double exposure_ms, double gain_db) {
    ControlFlags flags;
    bool dshow = backend_name_ == "dshow";
    if (!std::isnan(exposure_ms)) {
        if (dshow) device_->set(cv::CAP_PROP_AUTO_EXPOSURE, 0.25);
        flags.exposure = device_->set(cv::CAP_PROP_EXPOSURE, exposure_ms / 1000.0);
    } else if (dshow) {
        flags.exposure = device_->set(cv::CAP_PROP_AUTO_EXPOSURE, 0.75);
    }
    if (!std::isnan(gain_db)) flags.gain = device_->set(cv::CAP_PROP_GAIN, gain_db);
    return flags;
}

CaptureInfo OpenCVCapture::info() {
    CaptureInfo out;
    out.set("backend", backend_name_);
    out.set("source", display_source_);
    out.set("opencv_backend", device_->isOpened() ? device_->interface_name() : std::string());
    auto width = static_cast<long long>(get(cv::CAP_PROP_FRAME_WIDTH));
    auto height = static_cast<long long>(get(cv::CAP_PROP_FRAME_HEIGHT));
    out.set("resolution", std::to_string(width) + "x" + std::to_string(height));
    out.set("fps", round_to(get(cv::CAP_PROP_FPS), 2));
    out.set("exposure", round_to(get(cv::CAP_PROP_EXPOSURE), 4));
    out.set("gain", round_to(get(cv::CAP_PROP_GAIN), 4));
    if (!profile_name_.empty()) out.set("capture_profile", profile_name_);
    return out;
}

void OpenCVCapture::release() {
    std::lock_guard lock(state_mutex_);
    if (released_) return;
    released_ = true;
    if (!reading_) device_->release();
}

}  // namespace camaralumo
