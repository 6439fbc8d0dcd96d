#include "camera/capture/directshow_opener.h"

#include <algorithm>
#include <opencv2/videoio.hpp>

#include "camera/capture/config_values.h"
#include "camera/capture/open_capture.h"
#include "camera/core/logger.h"
#include "camera/text/ascii_text.h"

namespace camaralumo {

namespace cfg = capture_config;

const std::set<std::string> DIRECTSHOW_COMPRESSED_FOURCC = {"avc1", "h264", "h265", "hevc"};

namespace {

std::string size_label(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

}  // namespace

DirectShowPlan directshow_plan(const RuntimeConfig& config) {
    DirectShowPlan plan;
    plan.device_index = static_cast<int>(std::max(0LL, cfg::whole(config, "device_index", 0)));
    long long width = cfg::whole(config, "width", 0);
    long long height = cfg::whole(config, "height", 0);
    double fps = cfg::real(config, "fps", 0.0);
    int w = static_cast<int>(width == 0 ? 720 : std::max(1LL, width));
    int h = static_cast<int>(height == 0 ? 540 : std::max(1LL, height));
    double rate = fps == 0.0 ? 30.0 : std::max(1.0, fps);
    std::string fourcc(trim(cfg::text(config, "fourcc")));

    if (fourcc.size() == 4 && DIRECTSHOW_COMPRESSED_FOURCC.count(ascii_lower(fourcc)) == 0) {
        plan.profiles.push_back({size_label(w, h) + " " + fourcc, w, h, rate, fourcc, true});
    } else if (!fourcc.empty()) {
        logger().warning(
            "DirectShow ignora FOURCC {}: no es un formato nativo adecuado para la camara "
            "industrial.",
            fourcc);
    }
    plan.profiles.push_back({size_label(w, h) + " formato nativo", w, h, rate, "", true});
    if (w != 640 || h != 480)
        plan.profiles.push_back(
            {"640x480 formato nativo", 640, 480, std::min(rate, 30.0), "", true});
    plan.profiles.push_back({"valores predeterminados del controlador", w, h, rate, "", false});

    double total = std::max(1.0, cfg::real(config, "camera_probe_timeout_s", 7.0));
    plan.seconds_per_profile = std::max(0.4, total / static_cast<double>(plan.profiles.size()));
    return plan;
}

RuntimeConfig with_profile(const RuntimeConfig& config, const DirectShowProfile& profile) {
    RuntimeConfig out = config;
    out.set("width", static_cast<long long>(profile.width));
    out.set("height", static_cast<long long>(profile.height));
    out.set("fps", profile.fps);
    out.set("_fourcc_override", profile.fourcc);
    out.set("_apply_video_mode", profile.apply_video_mode);
    out.set("_capture_profile", profile.label);
    return out;
}

std::unique_ptr<PrimedCapture> _open_directshow(const RuntimeConfig& config,
                                                const VideoDeviceFactory& factory) {
    DirectShowPlan plan = directshow_plan(config);
    std::string display = "DirectShow dispositivo " + std::to_string(plan.device_index);
    std::vector<std::string> records;
    for (const DirectShowProfile& profile : plan.profiles) {
        std::unique_ptr<CaptureSource> capture;
        try {
            capture = std::make_unique<OpenCVCapture>(plan.device_index, directshow_api(),
                                                      with_profile(config, profile), "dshow",
                                                      display, factory);
            return _probe_capture(capture, plan.seconds_per_profile);
        } catch (const std::exception& e) {
            records.push_back(profile.label + ": " + e.what());
            if (capture) {
                try {
                    capture->release();
                } catch (...) {
                }
            }
        }
    }
    std::string joined;
    for (const std::string& record : records) joined += (joined.empty() ? "" : " | ") + record;
    throw CaptureError(
        "DirectShow no recibio imagen con ningun formato. Cierra completamente IC Capture y "
        "cualquier otro visor que tenga la camara abierta. " +
        joined);
}

std::unique_ptr<CaptureSource> open_gstreamer(const RuntimeConfig& config,
                                              const VideoDeviceFactory& factory) {
    std::string pipeline(trim(cfg::text(config, "gst")));
    if (pipeline.empty()) throw CaptureError("Para backend=gst debes indicar el pipeline gst");
    return std::make_unique<OpenCVCapture>(pipeline, cv::CAP_GSTREAMER, config, "gst",
                                           "Pipeline GStreamer", factory);
}

}  // namespace camaralumo
