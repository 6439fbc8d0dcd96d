#include "runtime/cncapi/cnc_api_startup.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>

#include "camera/core/app_paths.h"
#include "camera/platform/system_names.h"

namespace camaralumo::cncapi {

std::vector<std::filesystem::path> _resolve_dll_paths() {
    std::vector<std::filesystem::path> candidates = {app_dir() /
                                                     platform::library_file_name("cncapi64.dll")};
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
