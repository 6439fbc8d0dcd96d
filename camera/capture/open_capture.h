#pragma once
// open_capture: turns the configuration into an open source that has already
// delivered one frame, trying the requested backend and its fall-backs in order.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "camera/capture/capture_source.h"
#include "camera/capture/primed_capture.h"
#include "camera/core/runtime_config.h"

namespace camaralumo {

// Constructs one backend by name, unproven; throws CaptureError.
using BackendOpener =
    std::function<std::unique_ptr<CaptureSource>(const std::string& name, const RuntimeConfig&)>;

// The backends of this build: "ic4", "leuze_tcp", "leuze_http", "leuze_rtsp",
// "dshow", "gst"; any other name fails with "Backend no soportado: '<name>'".
std::unique_ptr<CaptureSource> _open_backend(const std::string& name, const RuntimeConfig& config);

// The names open_capture tries, in order, after trimming, folding and dropping
// empty names, "auto" and repeats.
std::vector<std::string> capture_candidates(const RuntimeConfig& config);

// A PrimedCapture once `source` gave a frame with at least one pixel within
// timeout_s (at least 0.1 s); `source` then belongs to the wrapper. Otherwise
// throws CaptureError with a diagnostic and leaves `source` with the caller.
std::unique_ptr<PrimedCapture> _probe_capture(std::unique_ptr<CaptureSource>& source,
                                              double timeout_s);

// Throws CaptureError "No se pudo abrir ninguna fuente de video. ..." with one
// "name: error" entry per failed candidate when none delivers a frame.
// `opener` is replaceable for tests.
std::unique_ptr<CaptureSource> open_capture(const RuntimeConfig& config,
                                            const BackendOpener& opener = _open_backend);

}  // namespace camaralumo
