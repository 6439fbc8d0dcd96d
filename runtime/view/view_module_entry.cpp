// The export of the camera view module (see runtime/view_module.h): builds the
// view over the program's monitor and hands back its loop and measurement.
#include <exception>
#include <memory>

#include "camera/core/logger.h"
#include "runtime/view/camera_view.h"
#include "runtime/view_module.h"

#if defined(_WIN32)
#define CAMARALUMO_VIEW_EXPORT __declspec(dllexport)
#else
#define CAMARALUMO_VIEW_EXPORT __attribute__((visibility("default")))
#endif

extern "C" CAMARALUMO_VIEW_EXPORT int camaralumo_view_module_open(
    int version, camaralumo::CNCMonitor* monitor, camaralumo::ViewModuleParts* parts) {
    using namespace camaralumo;
    if (version != VIEW_MODULE_VERSION) return VIEW_MODULE_VERSION;
    try {
        auto view = std::make_shared<CameraView>(*monitor);
        parts->camera_loop = [view](Event& stop_evt) { view->camera_loop(stop_evt); };
        parts->measure = [view] { return view->measure(); };
    } catch (const std::exception& e) {
        // Empty parts: the program reports the module as unusable.
        logger().error("[PREVIEW] La vista de cámara no se pudo crear: {}", e.what());
    }
    return 0;
}
