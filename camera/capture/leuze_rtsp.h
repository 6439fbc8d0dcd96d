#pragma once
// The "leuze_rtsp" backend: the LCAM 408i RTSP stream decoded by OpenCV over FFmpeg.
#include <memory>

#include "camera/capture/capture_source.h"
#include "camera/core/capture_environment.h"
#include "camera/core/runtime_config.h"

namespace camaralumo {

// Opens the stream with the FFmpeg options that prepare_capture_environment()
// put in the environment at start-up (this never changes the environment:
// other threads may be reading it); throws CaptureError "OpenCV no pudo abrir
// <address without credentials>".
std::unique_ptr<CaptureSource> open_leuze_rtsp(const RuntimeConfig& config);

}  // namespace camaralumo
