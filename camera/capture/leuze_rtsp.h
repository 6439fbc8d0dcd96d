#pragma once
// The "leuze_rtsp" backend: the LCAM 408i RTSP stream decoded by OpenCV over FFmpeg.
#include <memory>

#include "camera/capture/capture_source.h"
#include "camera/core/runtime_config.h"

namespace camaralumo {

// FFmpeg options for the stream: RTSP over TCP, a 5 s socket time-out, no
// demuxing delay and no input buffering.
inline constexpr const char* kLeuzeRtspCaptureOptions =
    "rtsp_transport;tcp|stimeout;5000000|max_delay;0|fflags;nobuffer";

// Sets OPENCV_FFMPEG_CAPTURE_OPTIONS for the rest of the process and opens the
// stream; throws CaptureError "OpenCV no pudo abrir <address without credentials>".
std::unique_ptr<CaptureSource> open_leuze_rtsp(const RuntimeConfig& config);

}  // namespace camaralumo
