#include "camera/capture/ic4_runtime.h"

#include <memory>
#include <mutex>
#include <system_error>

#include "camera/capture/capture_error.h"
#include "camera/core/app_paths.h"
#include "camera/core/ini_document.h"
#include "camera/platform/environment.h"
#include "camera/platform/system_names.h"
#include "camera/text/ascii_text.h"

namespace camaralumo {

namespace {

constexpr const char* kProducerFiles[] = {"ic4-gentl-gev_x64.cti", "ic4-gentl-gev.cti"};

std::vector<std::string> split_list(const std::string& text, char separator) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

bool holds_producer(const std::filesystem::path& folder) {
    std::error_code ec;
    for (const char* file : kProducerFiles)
        if (std::filesystem::is_regular_file(folder / file, ec)) return true;
    return false;
}

// Puts `folder` in front of GENICAM_GENTL64_PATH unless it is listed already.
void add_to_gentl_path(const std::filesystem::path& folder) {
    const char separator = platform::path_list_separator();
    const std::string entry = path_to_utf8(folder);
    const std::string current =
        platform::get_environment_variable("GENICAM_GENTL64_PATH").value_or("");
    std::string joined = entry;
    for (const std::string& previous : split_list(current, separator)) {
        if (previous.empty()) continue;
        if (ascii_lower(previous) == ascii_lower(entry)) return;
        joined += separator + previous;
    }
    platform::set_environment_variable("GENICAM_GENTL64_PATH", joined);
}

void set_up_cache(const std::filesystem::path& cache_base) {
    if (cache_base.empty() ||
        !platform::get_environment_variable("GENICAM_CACHE_V3_0").value_or("").empty())
        return;
    const std::filesystem::path cache = cache_base / "GenICamCache";
    std::error_code ec;
    std::filesystem::create_directories(cache, ec);
    if (ec) return;
    platform::set_environment_variable("GENICAM_CACHE_V3_0", path_to_utf8(cache));
}

// The process's SDK set-up. Made once and never destroyed: a thread may still
// be inside the SDK (a device listing, an abandoned preview) while the process
// ends, and unloading the library under it would pull its code away.
struct Runtime {
    std::filesystem::path producer_path;
    std::once_flag loaded;
    ic4::Library* sdk = nullptr;
    std::string load_failure;
};

Runtime& runtime() {
    static Runtime* instance = [] {
        auto* r = new Runtime;
        std::filesystem::path cache_base;
        try {
            cache_base = local_data_dir();
        } catch (...) {
            // Without a local data folder the SDK keeps its own cache place.
        }
        r->producer_path = configure_gentl_environment(app_dir(), cache_base);
        return r;
    }();
    return *instance;
}

Runtime& loaded_runtime() {
    Runtime& r = runtime();
    std::call_once(r.loaded, [&r] {
        try {
            r.sdk = ic4::load_library(app_dir()).release();
        } catch (const std::exception& e) {
            r.load_failure = e.what();
        }
    });
    return r;
}

std::string text_of(const char* text) {
    return text != nullptr ? std::string(text) : std::string();
}

std::string interface_name(const ic4::Library& sdk, IC4_INTERFACE* itf) {
    std::string name(trim(text_of(sdk.c().ic4_devitf_get_display_name(itf))));
    if (name.empty()) name = trim(text_of(sdk.c().ic4_devitf_get_tl_name(itf)));
    return name;
}

ic4::Ref<IC4_DEVICE_ENUM> create_enumerator(ic4::Library& sdk) {
    IC4_DEVICE_ENUM* raw = nullptr;
    sdk.check(sdk.c().ic4_devenum_create(&raw), "ic4_devenum_create");
    return {raw, sdk.c().ic4_devenum_unref};
}

}  // namespace

std::vector<std::filesystem::path> ic4_producer_folders(const std::filesystem::path& program_dir) {
    return {program_dir / "gentl", program_dir / "third_party" / "ic4_gentl" / "bin"};
}

std::filesystem::path configure_gentl_environment(const std::filesystem::path& program_dir,
                                                  const std::filesystem::path& cache_base) {
    std::filesystem::path chosen;
    for (const std::filesystem::path& folder : ic4_producer_folders(program_dir)) {
        if (!holds_producer(folder)) continue;
        add_to_gentl_path(folder);
        platform::add_library_search_directory(folder);
        chosen = folder;
        break;
    }
    set_up_cache(cache_base);
    return chosen;
}

const std::filesystem::path& configure_ic4_environment() {
    return runtime().producer_path;
}

const std::filesystem::path& _configure_ic4_runtime() {
    return loaded_runtime().producer_path;
}

ic4::Library& ic4_sdk() {
    Runtime& r = loaded_runtime();
    if (!r.sdk) {
        std::string message = "imagingcontrol4 no esta disponible";
        if (!r.load_failure.empty()) message += ": " + r.load_failure;
        throw CaptureError(message);
    }
    return *r.sdk;
}

void _ensure_ic4_initialized() {
    ic4_sdk().ensure_initialized();
}

std::vector<Ic4Device> enumerate_ic4_devices(ic4::Library& sdk) {
    sdk.ensure_initialized();
    const ic4::Functions& c = sdk.c();
    ic4::Ref<IC4_DEVICE_ENUM> enumerator = create_enumerator(sdk);
    sdk.check(c.ic4_devenum_update_device_list(enumerator.get()), "ic4_devenum_update_device_list");
    const int count = c.ic4_devenum_get_device_count(enumerator.get());
    std::vector<Ic4Device> devices;
    for (int i = 0; i < count; ++i) {
        IC4_DEVICE_INFO* raw = nullptr;
        sdk.check(c.ic4_devenum_get_devinfo(enumerator.get(), i, &raw), "ic4_devenum_get_devinfo");
        Ic4Device device{{}, {raw, c.ic4_devinfo_unref}};
        Ic4DeviceRecord& r = device.record;
        r.index = std::to_string(i);
        r.model = text_of(c.ic4_devinfo_get_model_name(raw));
        r.serial = text_of(c.ic4_devinfo_get_serial(raw));
        r.unique_name = text_of(c.ic4_devinfo_get_unique_name(raw));
        r.user_id = text_of(c.ic4_devinfo_get_user_id(raw));
        r.version = text_of(c.ic4_devinfo_get_version(raw));
        IC4_INTERFACE* itf = nullptr;
        if (c.ic4_devinfo_get_devitf(raw, &itf) && itf != nullptr) {
            ic4::Ref<IC4_INTERFACE> held(itf, c.ic4_devitf_unref);
            r.interface = text_of(c.ic4_devitf_get_display_name(itf));
        }
        devices.push_back(std::move(device));
    }
    return devices;
}

std::vector<Ic4DeviceRecord> list_ic4_devices(ic4::Library& sdk) {
    std::vector<Ic4DeviceRecord> out;
    for (Ic4Device& device : enumerate_ic4_devices(sdk)) out.push_back(std::move(device.record));
    return out;
}

std::vector<Ic4DeviceRecord> list_ic4_devices() {
    return list_ic4_devices(ic4_sdk());
}

namespace {

std::string no_devices_message(const std::vector<std::string>& interfaces) {
    std::string gentl = platform::get_environment_variable("GENICAM_GENTL64_PATH").value_or("");
    if (gentl.empty()) gentl = "no configurado";
    std::string names;
    for (const std::string& name : interfaces) names += (names.empty() ? "" : ", ") + name;
    if (names.empty()) names = "ninguna";
    return "IC4: no se han encontrado camaras. Interfaces GenTL: " + names +
           ". GENICAM_GENTL64_PATH=" + gentl +
           ". Cierra completamente IC Capture antes de abrir la camara. IC Capture 2.5 usa el "
           "controlador DirectShow antiguo y no confirma que el productor GenTL/IC4 este "
           "instalado y autorizado por el firewall.";
}

}  // namespace

std::string ic4_no_devices_message(ic4::Library& sdk) {
    std::vector<std::string> names;
    try {
        sdk.ensure_initialized();
        const ic4::Functions& c = sdk.c();
        ic4::Ref<IC4_DEVICE_ENUM> enumerator = create_enumerator(sdk);
        sdk.check(c.ic4_devenum_update_interface_list(enumerator.get()),
                  "ic4_devenum_update_interface_list");
        const int count = c.ic4_devenum_get_interface_count(enumerator.get());
        for (int i = 0; i < count; ++i) {
            IC4_INTERFACE* raw = nullptr;
            sdk.check(c.ic4_devenum_get_devitf(enumerator.get(), i, &raw),
                      "ic4_devenum_get_devitf");
            ic4::Ref<IC4_INTERFACE> itf(raw, c.ic4_devitf_unref);
            std::string name = interface_name(sdk, raw);
            if (!name.empty()) names.push_back(std::move(name));
        }
    } catch (...) {
        // The message goes out with the names gathered so far.
    }
    return no_devices_message(names);
}

std::string ic4_no_devices_message() {
    try {
        return ic4_no_devices_message(ic4_sdk());
    } catch (const CaptureError&) {
        return no_devices_message({});
    }
}

}  // namespace camaralumo
