// The export of the camera view module (see runtime/view_module.h): builds the
// view over the program's monitor and hands back its loop and measurement.
#include <exception>
#include <memory>

#include "camera/core/logger.h"
#include "runtime/qr/qr_hook.h"
#include "runtime/selection/manual_selection.h"
#include "runtime/view/camera_view.h"
#include "runtime/view_module.h"

#if defined(_WIN32)
#define CAMARALUMO_VIEW_EXPORT __declspec(dllexport)
#else
#define CAMARALUMO_VIEW_EXPORT __attribute__((visibility("default")))
#endif

// What the program compares before it calls the entry below.
extern "C" CAMARALUMO_VIEW_EXPORT const camaralumo::ModuleIdentity camaralumo_module_identity =
    camaralumo::view_module_identity();

extern "C" CAMARALUMO_VIEW_EXPORT int camaralumo_view_module_open(
    int version, camaralumo::CNCMonitor* monitor, camaralumo::ViewModuleParts* parts) {
    using namespace camaralumo;
    if (version != VIEW_MODULE_VERSION) return VIEW_MODULE_VERSION;
    try {
        // The QR scanner and the manual selection need the image and window
        // libraries too, so they come with the view. The module is loaded once:
        // one scanner, whose tokens outlive a closed view.
        ViewHooks hooks;
        hooks.qr_frame = qr_frame_hook(*monitor);
        hooks.select_circle = [monitor](const cv::Mat& frame, const std::vector<Circle>& circles,
                                        const std::string& window) {
            // The wait ends with the runtime's stop or its command loop's.
            SelectionLimits limits;
            limits.timeout_s = monitor->cfg.load()->real("seleccion_timeout_s");
            limits.stopping = [monitor] {
                return monitor->stop_all.is_set() || monitor->stop_vars.is_set();
            };
            return _ui_select_circle(frame, circles, window,
                                     monitor->relacion_pixeles_milimetros.load(), limits);
        };
        auto view = std::make_shared<CameraView>(*monitor, std::move(hooks));
        parts->camera_loop = [view](Event& stop_evt) { view->camera_loop(stop_evt); };
        parts->measure = [view] { return view->measure(); };
    } catch (const std::exception& e) {
        // Empty parts: the program reports the module as unusable.
        logger().error("[PREVIEW] La vista de cámara no se pudo crear: {}", e.what());
    }
    return 0;
}
