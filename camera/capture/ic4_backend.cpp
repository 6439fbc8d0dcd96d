#include "camera/capture/ic4_backend.h"

namespace camaralumo {

// This build carries no binding to the IC4 SDK yet, so the SDK counts as not
// loadable and the backend fails the way it fails without the SDK.
std::unique_ptr<CaptureSource> open_ic4_capture(const RuntimeConfig&) {
    throw CaptureError(
        "imagingcontrol4 no esta disponible: esta compilacion no incluye el enlace con el SDK IC4");
}

}  // namespace camaralumo
