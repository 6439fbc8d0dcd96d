#include "camera/capture/ic4_backend.h"

#include "camera/capture/ic4_capture.h"

namespace camaralumo {

std::unique_ptr<CaptureSource> open_ic4_capture(const RuntimeConfig& config) {
    return std::make_unique<IC4Capture>(config);
}

}  // namespace camaralumo
