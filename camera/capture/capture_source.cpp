#include "camera/capture/capture_source.h"

#include <algorithm>
#include <cmath>
#include <opencv2/videoio.hpp>

#include "camera/core/number_text.h"

namespace camaralumo {

std::optional<ControlFlags> CaptureSource::apply_controls(double, double) {
    return std::nullopt;
}

ControlFlags apply_capture_controls(CaptureSource& source, double exposure_ms, double gain_db) {
    if (std::optional<ControlFlags> own = source.apply_controls(exposure_ms, gain_db)) return *own;
    ControlFlags flags;
    if (!std::isnan(exposure_ms)) flags.exposure = source.set(cv::CAP_PROP_EXPOSURE, exposure_ms);
    if (!std::isnan(gain_db)) flags.gain = source.set(cv::CAP_PROP_GAIN, gain_db);
    return flags;
}

std::string backend_name_or_unknown(const CaptureSource& source) {
    std::string name = source.backend_name();
    return name.empty() ? "desconocido" : name;
}

CaptureInfo capture_info(CaptureSource& source) {
    try {
        return source.info();
    } catch (...) {
    }
    CaptureInfo fallback;
    try {
        fallback.set("backend", backend_name_or_unknown(source));
        auto width = static_cast<long long>(source.get(cv::CAP_PROP_FRAME_WIDTH));
        auto height = static_cast<long long>(source.get(cv::CAP_PROP_FRAME_HEIGHT));
        fallback.set("resolution", std::to_string(width) + "x" + std::to_string(height));
        fallback.set("fps", source.get(cv::CAP_PROP_FPS));
    } catch (...) {
        // Whatever could be gathered; this operation never fails.
    }
    return fallback;
}

}  // namespace camaralumo
