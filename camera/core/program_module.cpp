#include "camera/core/program_module.h"

#include <utility>

#include "camera/core/app_paths.h"
#include "camera/platform/environment.h"
#include "camera/platform/folders.h"
#include "camera/platform/system_names.h"

namespace camaralumo {

std::filesystem::path program_module_path(const char* variable, const char* dll_name) {
    const auto named = platform::get_environment_variable(variable);
    if (named && !named->empty()) return path_from_utf8(*named);
    return platform::executable_path().parent_path() / platform::library_file_name(dll_name);
}

ProgramModule open_program_module(const std::filesystem::path& file, const char* entry_name,
                                  const std::string& what) {
    const std::string where = path_to_utf8(file);
    ProgramModule module;
    try {
        module.library = platform::DynamicLibrary::load(file);
    } catch (const platform::DynamicLibraryError& e) {
        throw std::runtime_error("no se pudo cargar el módulo " + what + " " + where + ": " +
                                 e.what());
    }
    module.entry = module.library.symbol(entry_name);
    if (module.entry == nullptr)
        throw std::runtime_error("el módulo " + what + " " + where + " no exporta " + entry_name);
    return module;
}

std::runtime_error module_version_error(const std::filesystem::path& file, const std::string& what,
                                        int answer, int version) {
    return std::runtime_error("el módulo " + what + " " + path_to_utf8(file) +
                              " es de la versión " + std::to_string(answer) +
                              " y el programa de la " + std::to_string(version));
}

std::runtime_error module_empty_error(const std::filesystem::path& file, const std::string& what,
                                      const std::string& missing) {
    return std::runtime_error("el módulo " + what + " " + path_to_utf8(file) + " no entregó " +
                              missing);
}

}  // namespace camaralumo
