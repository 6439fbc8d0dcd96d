#pragma once
// The "dshow" backend (a camera by device index, tried with several video
// formats) and the "gst" backend (a GStreamer pipeline).
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "camera/capture/opencv_capture.h"
#include "camera/capture/primed_capture.h"

namespace camaralumo {

// Compressed formats that a DirectShow camera is never asked for (lower case).
extern const std::set<std::string> DIRECTSHOW_COMPRESSED_FOURCC;

struct DirectShowProfile {
    std::string label;
    int width = 0;
    int height = 0;
    double fps = 0.0;
    std::string fourcc;  // empty: the driver's choice
    bool apply_video_mode = true;
};

struct DirectShowPlan {
    int device_index = 0;
    std::vector<DirectShowProfile> profiles;
    double seconds_per_profile = 0.0;
};

// The profiles to try, from the configured format down to the driver's
// defaults, and the probe time of each. Logs the warning for an unusable FOURCC.
DirectShowPlan directshow_plan(const RuntimeConfig& config);

// The configuration with a profile laid over it (width, height, fps,
// _fourcc_override, _apply_video_mode, _capture_profile).
RuntimeConfig with_profile(const RuntimeConfig& config, const DirectShowProfile& profile);

// The first profile that delivers a frame, primed; throws CaptureError
// "DirectShow no recibio imagen con ningun formato. ..." with one record per profile.
std::unique_ptr<PrimedCapture> _open_directshow(
    const RuntimeConfig& config, const VideoDeviceFactory& factory = make_opencv_video_device);

// An unproven capture on the `gst` pipeline; throws CaptureError.
std::unique_ptr<CaptureSource> open_gstreamer(
    const RuntimeConfig& config, const VideoDeviceFactory& factory = make_opencv_video_device);

}  // namespace camaralumo
