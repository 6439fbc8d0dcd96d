#include "runtime/cncapi/cncfuncs.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "camera/core/app_paths.h"
#include "camera/platform/system_names.h"
#include "camera/text/utf8.h"
#include "runtime/cncapi/cnc_function_list.h"

namespace camaralumo::cncapi {

namespace {

// Text arguments are NUL-terminated; a NUL inside would cut them short.
const char* c_text(const std::string& text, const char* what) {
    if (text.find('\0') != std::string::npos)
        throw CncApiError(std::string(what) + " contiene un caracter nulo");
    return text.c_str();
}

template <class Fn>
Fn typed(const std::map<std::string, void*, std::less<>>& addresses, const char* name) {
    return reinterpret_cast<Fn>(addresses.at(name));
}

}  // namespace

std::vector<std::filesystem::path> _resolve_dll_paths() {
    const std::string name = platform::library_file_name("cncapi64.dll");
    std::vector<std::filesystem::path> candidates = {app_dir() / name,
                                                     std::filesystem::current_path() / name};
#ifdef _WIN32
    candidates.emplace_back(L"C:\\EdingCNC5.3\\cncapi64.dll");
#endif
    return candidates;
}

platform::DynamicLibrary _cargar_dll(const std::vector<std::filesystem::path>& candidates) {
    std::string last_error = "ningun candidato";
    for (const auto& candidate : candidates) {
        try {
            auto lib = platform::DynamicLibrary::load(candidate);
            std::printf("[cncfuncs] usando DLL: %s\n", path_to_utf8(candidate).c_str());
            std::fflush(stdout);
            return lib;
        } catch (const platform::DynamicLibraryError& e) {
            last_error = e.what();
        }
    }
    std::string message = "No se pudo cargar cncapi64.dll. Probé:";
    // Piece by piece: GCC 12 reports a false overlap (-Wrestrict) in "\n" + text.
    for (const auto& candidate : candidates) message.append("\n").append(path_to_utf8(candidate));
    message.append("\nÚltimo error: ").append(last_error);
    throw CncApiLoadError(message);
}

const std::vector<std::string_view>& cnc_api_function_names() {
#define CNCAPI_NAME(name) #name,
    static const std::vector<std::string_view> names = {CNCAPI_ALL_FUNCTIONS(CNCAPI_NAME)};
#undef CNCAPI_NAME
    return names;
}

CncApi::CncApi(platform::DynamicLibrary library) : library_(std::move(library)) {
    std::string missing;
    for (const std::string_view name : cnc_api_function_names()) {
        const std::string key(name);
        void* address = library_.symbol(key.c_str());
        if (address == nullptr) {
            missing += (missing.empty() ? "" : ", ") + key;
            continue;
        }
        addresses_.emplace(key, address);
    }
    if (!missing.empty()) {
        throw CncApiLoadError("La biblioteca CNC " + path_to_utf8(library_.path()) +
                              " no exporta: " + missing);
    }
    connect_server_ = typed<CncConnectServerFn>(addresses_, "CncConnectServer");
    is_server_connected_ = typed<CncIsServerConnectedFn>(addresses_, "CncIsServerConnected");
    get_variable_ = typed<CncGetVariableFn>(addresses_, "CncGetVariable");
    set_variable_ = typed<CncSetVariableFn>(addresses_, "CncSetVariable");
    get_rc_text_ = typed<CncGetRCTextFn>(addresses_, "CncGetRCText");
    load_job_w_ = typed<CncLoadJobWFn>(addresses_, "CncLoadJobW");
    load_job_a_ = typed<CncLoadJobAFn>(addresses_, "CncLoadJobA");
    reset_ = typed<CncResetFn>(addresses_, "CncReset");
    start_render_graph_ = typed<CncStartRenderGraphFn>(addresses_, "CncStartRenderGraph");
    run_or_resume_job_ = typed<CncRunOrResumeJobFn>(addresses_, "CncRunOrResumeJob");
}

void* CncApi::function_address(std::string_view name) const {
    const auto it = addresses_.find(name);
    return it != addresses_.end() ? it->second : nullptr;
}

int CncApi::CncConnectServer(const std::string& ini_file) const {
    return connect_server_(c_text(ini_file, "la ruta del INI"));
}

int CncApi::CncIsServerConnected() const {
    return is_server_connected_();
}

double CncApi::CncGetVariable(int index) const {
    return get_variable_(index);
}

int CncApi::CncSetVariable(int index, double value) const {
    set_variable_(index, value);
    return CNC_RC_OK;
}

std::optional<std::string> CncApi::CncGetRCText(int rc) const {
    const char* text = get_rc_text_(rc);
    if (text == nullptr) return std::nullopt;
    return std::string(text);
}

int CncApi::CncLoadJobW(const std::string& file_name) const {
    c_text(file_name, "la ruta del trabajo");
    std::u16string wide;
    try {
        wide = utf8_to_utf16(file_name);
    } catch (const std::invalid_argument&) {
        throw CncApiError("la ruta del trabajo no es UTF-8 valido");
    }
    const std::basic_string<CncWideChar> text(wide.begin(), wide.end());
    return load_job_w_(text.c_str());
}

int CncApi::CncLoadJobA(const std::string& file_name) const {
    return load_job_a_(c_text(file_name, "la ruta del trabajo"));
}

int CncApi::CncReset() const {
    return reset_();
}

int CncApi::CncStartRenderGraph(int out_lines, int contour) const {
    return start_render_graph_(out_lines, contour);
}

int CncApi::CncRunOrResumeJob() const {
    return run_or_resume_job_();
}

namespace {
// A mutex rather than std::call_once: after a call that threw, the MinGW-w64
// (winpthreads) call_once never lets the next caller in.
std::mutex g_load_mutex;
std::optional<CncApi> g_api;
std::atomic<bool> g_loaded{false};
}  // namespace

void load_cnc_api() {
    // A failed load leaves nothing loaded, so the error reaches every caller.
    std::lock_guard lock(g_load_mutex);
    if (g_loaded.load(std::memory_order_relaxed)) return;
    g_api.emplace(_cargar_dll(_resolve_dll_paths()));
    g_loaded.store(true, std::memory_order_release);
}

const CncApi& cnc_api() {
    if (!g_loaded.load(std::memory_order_acquire))
        throw std::logic_error("la biblioteca CNC no se cargo al inicio del programa");
    return *g_api;
}

}  // namespace camaralumo::cncapi
