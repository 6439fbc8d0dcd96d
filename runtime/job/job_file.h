#pragma once
// Reading the marks of a job file and stamping them into it on disk.
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/job/mark_pair.h"
#include "runtime/job/text_encoding.h"

namespace camaralumo::job {

// Suffix of the backup written beside a job before it is replaced.
inline constexpr std::string_view kBackupSuffix = ".camaralumo.bak";

// Reads the job at `path` and returns its marks (zero to four, in the order of
// their lines, or the four of its header). A job without a valid header and with
// four marks is stamped and replaced atomically, after a backup. On success
// `ultimo_trabajo_path` receives the absolute form of `path`. Read, decode and
// write failures throw; the job is then left as it was.
std::vector<MarkPair> _procesar_trabajo_y_capturar_xy(const std::string& path,
                                                      std::string& ultimo_trabajo_path);

// Copies `file` to its backup (content, times, read-only state), then replaces
// `file` atomically by the pieces written in `encoding`. Throws on failure; the
// job is untouched unless the final rename happened, and the backup stays.
void _write_job_atomically(const std::filesystem::path& file,
                           std::span<const std::string_view> lines, JobEncoding encoding);

// Whether `path` names a regular file that can be opened and read; logs the
// reason at error level when not.
bool _is_readable_file(const std::string& path);

}  // namespace camaralumo::job
