// The export of the preview module (see configurator/preview_module.h): hands
// the program the camera worker, the picture writer and the display fitting.
#include <exception>

#include "camera/core/logger.h"
#include "configurator/camera_preview_parts.h"
#include "configurator/preview_module.h"

#if defined(_WIN32)
#define CAMARALUMOCONFIG_PREVIEW_EXPORT __declspec(dllexport)
#else
#define CAMARALUMOCONFIG_PREVIEW_EXPORT __attribute__((visibility("default")))
#endif

// What the program compares before it calls the entry below.
extern "C" CAMARALUMOCONFIG_PREVIEW_EXPORT const camaralumo::ModuleIdentity
    camaralumo_module_identity = camaralumo::preview_module_identity();

extern "C" CAMARALUMOCONFIG_PREVIEW_EXPORT int camaralumoconfig_preview_module_open(
    int version, camaralumo::PreviewParts* parts) {
    using namespace camaralumo;
    if (version != PREVIEW_MODULE_VERSION) return PREVIEW_MODULE_VERSION;
    try {
        *parts = *camera_preview_parts();
    } catch (const std::exception& e) {
        // Empty parts: the program reports the module as unusable.
        logger().error("La vista previa no se pudo crear: {}", e.what());
    }
    return 0;
}
