#include "capture/leuze_rtsp.h"

#include <opencv2/videoio.hpp>

#include "capture/leuze_url.h"
#include "capture/opencv_capture.h"
#include "platform/environment.h"

namespace camaralumo {

std::unique_ptr<CaptureSource> open_leuze_rtsp(const RuntimeConfig& config) {
    platform::set_environment_variable("OPENCV_FFMPEG_CAPTURE_OPTIONS", kLeuzeRtspCaptureOptions);
    LeuzeUrl url = _leuze_url(config, "rtsp");
    return std::make_unique<OpenCVCapture>(url.with_credentials, cv::CAP_FFMPEG, config,
                                           "leuze_rtsp", url.display);
}

}  // namespace camaralumo
