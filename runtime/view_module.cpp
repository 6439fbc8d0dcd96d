#include "runtime/view_module.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "camera/core/app_paths.h"
#include "camera/core/logger.h"
#include "camera/core/program_module.h"

namespace camaralumo {

std::filesystem::path view_module_path() {
    return program_module_path(VIEW_MODULE_VARIABLE, "camaralumo_view.dll");
}

LazyCameraView::LazyCameraView(CNCMonitor& monitor, std::filesystem::path module)
    : monitor_(monitor), module_(std::move(module)) {}

std::shared_ptr<const ViewModuleParts> LazyCameraView::parts() const {
    std::lock_guard lock(lock_);
    return parts_;
}

bool LazyCameraView::loaded() const {
    return parts() != nullptr;
}

void LazyCameraView::load() {
    std::lock_guard lock(lock_);
    if (parts_) return;
    static constexpr ModuleIdentity identity = view_module_identity();
    const std::string what = "de la vista de cámara";
    ProgramModule module = open_program_module(module_, VIEW_MODULE_ENTRY, identity.text, what);
    auto entry = reinterpret_cast<ViewModuleEntry>(module.entry);
    auto parts = std::make_shared<ViewModuleParts>();
    const int answer = entry(VIEW_MODULE_VERSION, &monitor_, parts.get());
    if (answer != 0) {
        throw refuse_program_module(
            module_, module_version_error(module_, what, answer, VIEW_MODULE_VERSION));
    }
    if (!parts->camera_loop || !parts->measure)
        throw refuse_program_module(module_, module_empty_error(module_, what, "la vista"));
    library_ = std::move(module.library);
    parts_ = std::move(parts);
    logger().info("[PREVIEW] Módulo de la vista de cámara cargado: {}", path_to_utf8(module_));
}

void LazyCameraView::camera_loop(Event& stop_evt) {
    try {
        load();
    } catch (const std::exception& e) {
        // The same lines as a camera that cannot be opened: the command loop
        // tries again at its next cycle while the camera command stays 1.
        logger().error("[PREVIEW] FALLO crítico en camera_loop: {}", e.what());
        logger().info("[PREVIEW] Vista cerrada; programa sigue en headless.");
        return;
    }
    parts()->camera_loop(stop_evt);
}

MarkOffset LazyCameraView::measure() {
    const auto view = parts();
    if (!view) return {};  // no view has ever opened: no frame to measure
    return view->measure();
}

void install_lazy_camera_view(CNCMonitor& monitor, const std::filesystem::path& module) {
    auto view = std::make_shared<LazyCameraView>(monitor, module);
    monitor.set_camera_loop([view](Event& stop_evt) { view->camera_loop(stop_evt); });
    monitor.set_mark_measurer([view] { return view->measure(); });
}

}  // namespace camaralumo
