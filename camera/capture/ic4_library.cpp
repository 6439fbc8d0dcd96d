#include "camera/capture/ic4_library.h"

#include <system_error>

#include "camera/core/app_paths.h"
#include "camera/core/ini_document.h"
#include "camera/platform/environment.h"
#include "camera/platform/system_names.h"
#include "camera/text/ascii_text.h"

namespace camaralumo::ic4 {

std::string library_file_name() {
    return platform::library_file_name("ic4core.dll");
}

Library::Library(platform::DynamicLibrary library) : library_(std::move(library)) {
    std::string missing;
#define IC4_BIND_FUNCTION(name, type)                          \
    fn_.name = reinterpret_cast<type>(library_.symbol(#name)); \
    if (fn_.name == nullptr) missing += (missing.empty() ? "" : ", ") + std::string(#name);
    IC4_C_FUNCTIONS(IC4_BIND_FUNCTION)
#undef IC4_BIND_FUNCTION
    if (!missing.empty())
        throw LoadError(path_to_utf8(library_.path()) + " no exporta: " + missing);
}

std::string Library::last_error() const {
    IC4_ERROR code = IC4_ERROR_NOERROR;
    std::string message(512, '\0');
    size_t length = message.size();
    if (!fn_.ic4_get_last_error(&code, message.data(), &length)) {
        // Too small: the length needed was written back; once more with it.
        if (length <= message.size() || length > (1u << 20)) return "error desconocido del SDK";
        message.assign(length, '\0');
        if (!fn_.ic4_get_last_error(&code, message.data(), &length))
            return "error desconocido del SDK";
    }
    message.resize(std::min(length, message.size()));
    if (const size_t nul = message.find('\0'); nul != std::string::npos) message.resize(nul);
    if (!message.empty()) return message;
    return "error " + std::to_string(static_cast<int>(code)) + " del SDK";
}

void Library::check(bool ok, const char* what) const {
    if (!ok) throw SdkError(std::string(what) + ": " + last_error());
}

void Library::ensure_initialized() {
    if (initialized()) return;
    std::lock_guard lock(init_mutex_);
    if (initialized()) return;
    IC4_INIT_CONFIG config{};
    if (!fn_.ic4_init_library(&config)) {
        const std::string error = last_error();
        if (ascii_lower(error).find("already called") == std::string::npos) throw SdkError(error);
    }
    initialized_.store(true, std::memory_order_release);
}

std::unique_ptr<Library> load_library(const std::filesystem::path& program_dir) {
    const auto bind = [](platform::DynamicLibrary lib) {
        return std::make_unique<Library>(std::move(lib));
    };
    const std::optional<std::string> chosen =
        platform::get_environment_variable(kLibraryOverrideVariable);
    const bool named = chosen && !chosen->empty();
    const std::filesystem::path file =
        named ? path_from_utf8(*chosen) : program_dir / library_file_name();
    if (!file.has_root_directory()) {
        throw LoadError(named ? std::string(kLibraryOverrideVariable) +
                                    " debe nombrar la biblioteca por su ruta absoluta: " + *chosen
                              : "la biblioteca debe darse por su ruta absoluta: " +
                                    path_to_utf8(file));
    }
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) throw LoadError("no existe " + path_to_utf8(file));
    try {
        return bind(platform::DynamicLibrary::load(file));
    } catch (const platform::DynamicLibraryError& e) {
        throw LoadError(e.what());
    }
}

}  // namespace camaralumo::ic4
