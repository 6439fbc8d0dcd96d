#pragma once
// The path of the job loaded in the CNC, taken from the title bar of the
// control's window ("CNC V5.3 - C:\Trabajos\pieza 1.nc").
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "camera/platform/process_list.h"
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

// Whether a path names a place on the network rather than on this machine:
// two separators at its start (\\server\share, //server/share, and the
// device forms \\?\ and \\.\).
bool is_network_path(std::string_view path);

// The processes of the control: those whose image name matches one of
// `control_images` (as platform::image_name_matches compares them).
std::set<int> control_process_ids(const std::vector<platform::ProcessInfo>& processes,
                                  const std::vector<std::string>& control_images);

// The job path of the first qualifying window: visible, owned by one of
// `control_pids`, titled with a control token and a job path that is not the
// macro file. Any other process may title a window like the control's: such a
// window is passed over with a warning. A network path in the control's title
// is refused with an error: empty text. Empty text when no window qualifies.
std::string job_path_from_windows(const std::vector<platform::TopLevelWindow>& windows,
                                  const std::set<int>& control_pids,
                                  PathRules rules = kNativePathRules);

// The loaded job's path from the desktop's windows of the processes named
// `control_images`, or empty text.
std::string obtener_ruta_trabajo_cargado(const std::vector<std::string>& control_images);

// The same; empty text when the lookup itself fails.
std::string _ruta_trabajo_actual(const std::vector<std::string>& control_images);

}  // namespace camaralumo::job
