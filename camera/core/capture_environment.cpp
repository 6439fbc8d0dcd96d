#include "camera/core/capture_environment.h"

#include "camera/platform/environment.h"

namespace camaralumo {

void prepare_capture_environment() {
    constexpr const char* kName = "OPENCV_FFMPEG_CAPTURE_OPTIONS";
    if (!platform::get_environment_variable(kName))
        platform::set_environment_variable(kName, kLeuzeRtspCaptureOptions);
}

}  // namespace camaralumo
