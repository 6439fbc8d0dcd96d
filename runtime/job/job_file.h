#pragma once
// Reading the marks of a job file and stamping them into it on disk.
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "camera/platform/file_access.h"
#include "runtime/job/mark_pair.h"
#include "runtime/job/text_encoding.h"

namespace camaralumo::job {

// Suffix of the backup written beside a job before it is replaced.
inline constexpr std::string_view kBackupSuffix = ".camaralumo.bak";

// The largest job read when the configuration gives no other (512 MiB): a job
// is held in memory several times over while it is stamped.
inline constexpr std::uintmax_t kDefaultMaxJobBytes = 512ull * 1024 * 1024;

// A job that is not read or not replaced, for a reason logged at error level:
// it is not a regular file (a symbolic link), it is bigger than the limit, or
// it changed on disk while it was being stamped. The job is left as it is.
class JobRefused : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Reads the job at `path` and returns its marks (zero to four, in the order of
// their lines, or the four of its header). A job without a valid header and with
// four marks is stamped and replaced atomically, after a backup. On success
// `ultimo_trabajo_path` receives the absolute form of `path`. Read, decode and
// write failures throw, and so does a refusal (JobRefused); the job is then left
// as it was.
std::vector<MarkPair> _procesar_trabajo_y_capturar_xy(
    const std::string& path, std::string& ultimo_trabajo_path,
    std::uintmax_t max_bytes = kDefaultMaxJobBytes);

// Copies `original` (the bytes that were stamped, with their times and
// read-only state) to the backup of `file`, then replaces `file` atomically by
// the pieces written in `encoding`. When `file` is no longer the version that
// was read (size, time or identity changed), JobRefused and nothing is
// replaced. Throws on failure; the job is untouched unless the final rename
// happened, and the backup stays.
void _write_job_atomically(const std::filesystem::path& file,
                           std::span<const std::string_view> lines, JobEncoding encoding,
                           const platform::FileSnapshot& original);

// Whether `path` names a regular file (not a symbolic link) that can be opened
// and read; logs the reason at error level when not.
bool _is_readable_file(const std::string& path);

}  // namespace camaralumo::job
