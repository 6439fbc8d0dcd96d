#include "runtime/job/loaded_job_path.h"

#include <exception>

#include "camera/core/logger.h"
#include "camera/text/ascii_text.h"
#include "runtime/job/pcre2_regex.h"

namespace camaralumo::job {
namespace {

// A drive (C:\ or C:/) or a UNC root (\\server\share\ or //server/share/),
// then as little as possible up to a job extension.
const Pcre2Regex& windows_pattern() {
    static const Pcre2Regex re(
        R"(((?:[A-Za-z]:[\\/]|(?:\\\\|//)[^\\/:*?"<>|\r\n]+[\\/][^\\/:*?"<>|\r\n]+[\\/])[^\r\n]*?\.(?:nc|ngc|tap|gcode|cnc|txt)))");
    return re;
}

// The same, also with an absolute POSIX path: one "/" at the start of the title
// or after white space, a quote or an opening bracket, and no second separator.
const Pcre2Regex& posix_pattern() {
    static const Pcre2Regex re(
        R"(((?:[A-Za-z]:[\\/]|(?:\\\\|//)[^\\/:*?"<>|\r\n]+[\\/][^\\/:*?"<>|\r\n]+[\\/]|(?<![^\s"'(\[])/(?![\\/]))[^\r\n]*?\.(?:nc|ngc|tap|gcode|cnc|txt)))");
    return re;
}

}  // namespace

bool has_cnc_title_token(std::string_view title) {
    std::string upper(title);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    for (const std::string_view token : {"CNC V5", "CNCGUIV5", "EDING"}) {
        if (upper.find(token) != std::string::npos) return true;
    }
    return false;
}

std::optional<std::string> job_path_in_title(std::string_view title, PathRules rules) {
    const Pcre2Regex& re = rules == PathRules::kWindows ? windows_pattern() : posix_pattern();
    const auto groups = re.find(title);
    if (!groups || !(*groups)[1]) return std::nullopt;
    return norm_path(*(*groups)[1], rules);
}

bool is_macro_file(std::string_view path) {
    return ascii_lower(file_name_of(path)) == "macro.cnc";
}

bool is_network_path(std::string_view path) {
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    return path.size() >= 2 && separator(path[0]) && separator(path[1]);
}

std::set<int> control_process_ids(const std::vector<platform::ProcessInfo>& processes,
                                  const std::vector<std::string>& control_images) {
    std::set<int> pids;
    for (const auto& process : processes) {
        if (process.pid <= 0) continue;
        for (const auto& image : control_images) {
            if (!image.empty() && platform::image_name_matches(process.image_name, image)) {
                pids.insert(process.pid);
                break;
            }
        }
    }
    return pids;
}

std::string job_path_from_windows(const std::vector<platform::TopLevelWindow>& windows,
                                  const std::set<int>& control_pids, PathRules rules) {
    for (const auto& w : windows) {
        try {
            if (!w.visible || w.title.empty() || !has_cnc_title_token(w.title)) continue;
            const auto path = job_path_in_title(w.title, rules);
            if (!path) continue;
            if (control_pids.count(w.pid) == 0) {
                // Any program can show such a title and so name the job to stamp and start.
                logger().warning(
                    "Ventana con titulo de la CNC ignorada: no es de un proceso de la CNC "
                    "(pid {}): {}",
                    w.pid, py_repr(w.title));
                continue;
            }
            if (is_macro_file(*path)) continue;
            if (is_network_path(*path)) {
                logger().error(
                    "❌ Ruta de trabajo en red rechazada: {}. Solo se aceptan trabajos de "
                    "un disco de este equipo.",
                    py_repr(*path));
                return {};
            }
            return *path;
        } catch (const std::exception&) {
            // A title that cannot be searched (not UTF-8) only skips its window.
        }
    }
    return {};
}

std::string obtener_ruta_trabajo_cargado(const std::vector<std::string>& control_images) {
    return job_path_from_windows(platform::list_top_level_windows(),
                                 control_process_ids(platform::list_processes(), control_images));
}

std::string _ruta_trabajo_actual(const std::vector<std::string>& control_images) {
    try {
        return obtener_ruta_trabajo_cargado(control_images);
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace camaralumo::job
