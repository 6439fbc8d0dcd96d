#pragma once
// The path of the job loaded in the CNC, taken from the title bar of the
// control's window ("CNC V5.3 - C:\Trabajos\pieza 1.nc").
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "camera/platform/top_level_windows.h"
#include "runtime/job/job_paths.h"

namespace camaralumo::job {

// Whether a title belongs to the control's user interface: in upper case it
// holds "CNC V5", "CNCGUIV5" or "EDING".
bool has_cnc_title_token(std::string_view title);

// The first job path in a title (drive or UNC start; with POSIX rules also an
// absolute path with one leading "/"), ending at the first job extension
// (nc, ngc, tap, gcode, cnc, txt), normalised with norm_path. nullopt when none.
std::optional<std::string> job_path_in_title(std::string_view title,
                                             PathRules rules = kNativePathRules);

// Whether a path names the control's macro file rather than a job.
bool is_macro_file(std::string_view path);

// The job path of the first qualifying window: visible, titled with a control
// token and a job path that is not the macro file. Empty text when none.
std::string job_path_from_windows(const std::vector<platform::TopLevelWindow>& windows,
                                  PathRules rules = kNativePathRules);

// The loaded job's path from the desktop's windows, or empty text.
std::string obtener_ruta_trabajo_cargado();

// The same; empty text when the lookup itself fails.
std::string _ruta_trabajo_actual();

}  // namespace camaralumo::job
