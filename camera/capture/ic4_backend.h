#pragma once
// The "ic4" backend: industrial cameras through the IC4 SDK.
#include <memory>

#include "camera/capture/capture_source.h"
#include "camera/core/runtime_config.h"

namespace camaralumo {

// An IC4Capture on the process's SDK. Throws CaptureError "imagingcontrol4 no
// esta disponible: <why>" when the SDK cannot be loaded, or the text of the
// device that could not be found or opened; open_capture then goes on with its
// next backend.
std::unique_ptr<CaptureSource> open_ic4_capture(const RuntimeConfig& config);

}  // namespace camaralumo
