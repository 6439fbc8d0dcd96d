#include "camera/core/program_module.h"

#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "camera/core/app_paths.h"
#include "camera/core/module_identity.h"
#include "camera/platform/environment.h"
#include "camera/platform/folders.h"
#include "camera/platform/system_names.h"

namespace camaralumo {

namespace {

// A file as it was when it was refused: another size or time is another file.
struct FileStamp {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type time{};
    bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> stamp_of(const std::filesystem::path& file) {
    std::error_code ec;
    FileStamp stamp;
    stamp.size = std::filesystem::file_size(file, ec);
    if (ec) return std::nullopt;
    stamp.time = std::filesystem::last_write_time(file, ec);
    if (ec) return std::nullopt;
    return stamp;
}

struct Refusal {
    FileStamp stamp;
    std::string why;
};

// Process-wide, never destroyed: modules are opened from several threads.
std::mutex& refusals_lock() {
    static auto* lock = new std::mutex;
    return *lock;
}
std::map<std::filesystem::path, Refusal>& refusals() {
    static auto* map = new std::map<std::filesystem::path, Refusal>;
    return *map;
}

std::optional<std::string> earlier_refusal(const std::filesystem::path& file) {
    const auto stamp = stamp_of(file);
    std::lock_guard lock(refusals_lock());
    const auto it = refusals().find(file);
    if (it == refusals().end()) return std::nullopt;
    if (!stamp || !(*stamp == it->second.stamp)) {
        refusals().erase(it);  // the file changed: it may be loaded again
        return std::nullopt;
    }
    return it->second.why;
}

}  // namespace

std::filesystem::path program_module_path(const char* variable, const char* dll_name) {
    const auto named = platform::get_environment_variable(variable);
    if (named && !named->empty()) return path_from_utf8(*named);
    return platform::executable_path().parent_path() / platform::library_file_name(dll_name);
}

std::runtime_error refuse_program_module(const std::filesystem::path& file,
                                         std::runtime_error error) {
    if (const auto stamp = stamp_of(file)) {
        std::lock_guard lock(refusals_lock());
        refusals()[file] = Refusal{*stamp, error.what()};
    }
    return error;
}

ProgramModule open_program_module(const std::filesystem::path& file, const char* entry_name,
                                  std::string_view identity, const std::string& what) {
    const std::string where = path_to_utf8(file);
    if (const auto why = earlier_refusal(file)) throw std::runtime_error(*why);
    ProgramModule module;
    try {
        module.library = platform::DynamicLibrary::load(file);
    } catch (const platform::DynamicLibraryError& e) {
        throw std::runtime_error("no se pudo cargar el módulo " + what + " " + where + ": " +
                                 e.what());
    }
    // Read, never called: a module of another build may lay out nothing as we do.
    const auto* found =
        static_cast<const ModuleIdentity*>(module.library.symbol(MODULE_IDENTITY_SYMBOL));
    if (found == nullptr) {
        throw refuse_program_module(
            file,
            std::runtime_error("el módulo " + what + " " + where +
                               " es de otra compilación: no exporta " + MODULE_IDENTITY_SYMBOL));
    }
    const std::string theirs(found->text, strnlen(found->text, MODULE_IDENTITY_CAPACITY));
    if (theirs != identity) {
        throw refuse_program_module(
            file, std::runtime_error("el módulo " + what + " " + where +
                                     " es de otra compilación (módulo: " + theirs +
                                     "; programa: " + std::string(identity) + ")"));
    }
    module.entry = module.library.symbol(entry_name);
    if (module.entry == nullptr) {
        throw refuse_program_module(file, std::runtime_error("el módulo " + what + " " + where +
                                                             " no exporta " + entry_name));
    }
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
