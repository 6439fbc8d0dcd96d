#include "camera/capture/leuze_rtsp.h"

#include <opencv2/videoio.hpp>
#include <vector>

#include "camera/capture/leuze_url.h"
#include "camera/capture/opencv_capture.h"

namespace camaralumo {

namespace {

// FFmpeg 5 no longer knows `stimeout`, so without these OpenCV's own 30 s
// default would bound opening and reading a camera that accepts the
// connection but never answers.
const std::vector<int> kRtspOpenParams = {cv::CAP_PROP_OPEN_TIMEOUT_MSEC, 5000,
                                          cv::CAP_PROP_READ_TIMEOUT_MSEC, 5000};

}  // namespace

std::unique_ptr<CaptureSource> open_leuze_rtsp(const RuntimeConfig& config) {
    LeuzeUrl url = _leuze_url(config, "rtsp");
    return std::make_unique<OpenCVCapture>(url.with_credentials, cv::CAP_FFMPEG, config,
                                           "leuze_rtsp", url.display, make_opencv_video_device,
                                           kRtspOpenParams);
}

}  // namespace camaralumo
