#include "camera/core/capture_environment.h"

#include "camera/platform/environment.h"

namespace camaralumo {

void prepare_capture_environment() {
    constexpr const char* kName = "OPENCV_FFMPEG_CAPTURE_OPTIONS";
    if (!platform::get_environment_variable(kName))
        platform::set_environment_variable(kName, kLeuzeRtspCaptureOptions);
}

void prepare_camera_window_environment() {
    constexpr const char* kName = "QT_XCB_GL_INTEGRATION";
    if (!platform::get_environment_variable(kName))
        platform::set_environment_variable(kName, "none");
}

}  // namespace camaralumo
