#include "configurator/preview_module.h"

#include <map>
#include <mutex>
#include <utility>

#include "camera/core/app_paths.h"
#include "camera/core/logger.h"
#include "camera/core/program_module.h"

namespace camaralumo {

std::filesystem::path preview_module_path() {
    return program_module_path(PREVIEW_MODULE_VARIABLE, "camaralumoconfig_preview.dll");
}

std::shared_ptr<const PreviewParts> load_preview_module(const std::filesystem::path& file) {
    // Never destroyed: the libraries must outlive every thread running their code.
    static auto* lock = new std::mutex;
    static auto* loaded = new std::map<std::filesystem::path, std::shared_ptr<const PreviewParts>>;
    static auto* libraries = new std::vector<platform::DynamicLibrary>;

    std::lock_guard guard(*lock);
    if (auto found = loaded->find(file); found != loaded->end()) return found->second;
    static constexpr ModuleIdentity identity = preview_module_identity();
    const std::string what = "de la vista previa";
    ProgramModule module = open_program_module(file, PREVIEW_MODULE_ENTRY, identity.text, what);
    auto entry = reinterpret_cast<PreviewModuleEntry>(module.entry);
    auto parts = std::make_shared<PreviewParts>();
    const int answer = entry(PREVIEW_MODULE_VERSION, parts.get());
    if (answer != 0) {
        throw refuse_program_module(
            file, module_version_error(file, what, answer, PREVIEW_MODULE_VERSION));
    }
    if (!parts->make_worker || !parts->write_image || !parts->fit_for_display)
        throw refuse_program_module(file, module_empty_error(file, what, "la vista previa"));
    libraries->push_back(std::move(module.library));
    loaded->emplace(file, parts);
    logger().info("Módulo de la vista previa cargado: {}", path_to_utf8(file));
    return parts;
}

}  // namespace camaralumo
