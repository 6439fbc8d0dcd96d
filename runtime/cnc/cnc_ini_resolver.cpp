#include "runtime/cnc/cnc_ini_resolver.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>
#include <tuple>

#include "camera/core/app_paths.h"
#include "camera/core/ini_document.h"
#include "camera/core/logger.h"
#include "camera/text/ascii_text.h"
#include "runtime/job/job_paths.h"

namespace camaralumo {

namespace {

struct Candidate {
    int rank = 0;     // 0 running process, 1 installation
    double time = 0;  // process creation or cnc.ini modification, seconds since the epoch
    std::string path;
};

// Only a regular file (or a link to one) can be a cnc.ini; a folder of that
// name is not.
bool is_ini_file(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

std::filesystem::path ini_under(const std::filesystem::path& folder) {
    return folder / "config" / "cnc.ini";
}

void add_process_candidates(const CncIniSearch& search, std::vector<Candidate>& out) {
    try {
        for (const auto& proc : search.list_processes()) {
            if (!platform::image_name_matches(proc.image_name, "edingcnc.exe") &&
                !platform::image_name_matches(proc.image_name, "cncserver.exe"))
                continue;
            if (proc.exe_dir.empty()) continue;  // vanished or access denied
            for (const auto& ini :
                 {ini_under(proc.exe_dir.parent_path()), ini_under(proc.exe_dir)}) {
                if (is_ini_file(ini)) {
                    out.push_back({0, proc.creation_time.value_or(0.0), path_to_utf8(ini)});
                    break;
                }
            }
        }
    } catch (const std::exception& e) {
        logger().debug("No se pudo inspeccionar procesos EdingCNC: {}", e.what());
    }
}

std::optional<double> modified_seconds(const std::filesystem::path& p) {
    std::error_code ec;
    const auto t = std::filesystem::last_write_time(p, ec);
    if (ec) return std::nullopt;
    const auto sys = std::chrono::file_clock::to_sys(t);
    return std::chrono::duration<double>(sys.time_since_epoch()).count();
}

void add_installation_candidates(const CncIniSearch& search, std::vector<Candidate>& out) {
    try {
        for (const auto& entry : std::filesystem::directory_iterator(search.install_root)) {
            if (!ascii_lower(path_to_utf8(entry.path().filename())).starts_with("edingcnc"))
                continue;
            const auto ini = ini_under(entry.path());
            if (!is_ini_file(ini)) continue;
            if (const auto mtime = modified_seconds(ini))
                out.push_back({1, *mtime, path_to_utf8(ini)});
        }
    } catch (const std::exception& e) {
        logger().debug("No se pudo buscar cnc.ini en C:\\EdingCNC*: {}", e.what());
    }
}

// Equal under Windows rules: case-folded, separators and dots resolved.
bool same_windows_path(std::string_view a, std::string_view b) {
    return ascii_lower(job::normalize_windows(a)) == ascii_lower(job::normalize_windows(b));
}

std::string without_quotes(std::string_view text) {
    text = trim(text);
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

std::string _resolver_cnc_ini(std::string_view configured_text, const CncIniSearch& search) {
    const std::string configured = without_quotes(configured_text);
    const std::string mode = ascii_lower(configured);
    const bool detect = configured.empty() || mode == "auto" || mode == "detect";

    std::vector<Candidate> candidates;
    add_process_candidates(search, candidates);
    add_installation_candidates(search, candidates);

    if (!detect && is_ini_file(path_from_utf8(configured))) {
        if (same_windows_path(configured, kOldDefaultCncIni)) {
            logger().warning(
                "CNC INI apunta al default antiguo ({}); se buscara el EdingCNC activo/reciente.",
                configured);
        } else {
            logger().info("CNC INI configurado: {}", configured);
            return configured;
        }
    }
    if (!candidates.empty()) {
        const auto best = std::min_element(
            candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
                return std::tie(a.rank, b.time, a.path) < std::tie(b.rank, a.time, b.path);
            });
        logger().info("CNC INI resuelto por {}: {}",
                      best->rank == 0 ? "proceso activo" : "instalacion reciente", best->path);
        return best->path;
    }
    if (!detect) {
        logger().warning("No se detecto cnc.ini activo; se usara el configurado: {}", configured);
        return configured;
    }
    const std::string fallback(kFallbackCncIni);
    logger().warning("No se detecto cnc.ini activo; se usara fallback: {}", fallback);
    return fallback;
}

}  // namespace camaralumo
