#include "runtime/job/job_file.h"

#include <exception>
#include <system_error>

#include "camera/core/app_paths.h"
#include "camera/core/atomic_file.h"
#include "camera/core/logger.h"
#include "camera/platform/file_access.h"
#include "camera/platform/file_errors.h"
#include "camera/platform/files.h"
#include "runtime/job/job_paths.h"
#include "runtime/job/job_stamp.h"
#include "runtime/job/xy4_header.h"

namespace camaralumo::job {

namespace {

// The job's bytes as one version of the file; a link, another kind of entry
// or a job over the limit is refused before anything is read.
platform::FileSnapshot read_job(const std::filesystem::path& file, const std::string& path,
                                std::uintmax_t max_bytes) {
    try {
        return platform::read_regular_file(file, max_bytes);
    } catch (const std::filesystem::filesystem_error& e) {
        if (e.code() == platform::FileError::too_large)
            throw JobRefused(
                fmt::format("El archivo de trabajo '{}' supera el tamaño máximo de {} bytes "
                            "(max_job_bytes); no se lee.",
                            path, max_bytes));
        if (e.code() == platform::FileError::symbolic_link ||
            e.code() == platform::FileError::not_regular)
            throw JobRefused(fmt::format("La ruta de trabajo no es un archivo: {} ({})", path,
                                         e.code().message()));
        throw;
    }
}

// Throws JobRefused unless `file` is still the version that was read.
void require_unchanged(const std::filesystem::path& file, const platform::FileStamp& read) {
    if (platform::file_stamp(file) != read)
        throw JobRefused("el archivo cambió en disco mientras se marcaba; no se modifica");
}

}  // namespace

std::vector<MarkPair> _procesar_trabajo_y_capturar_xy(const std::string& path,
                                                      std::string& ultimo_trabajo_path,
                                                      std::uintmax_t max_bytes) {
    const std::string absolute = absolute_job_path(path);
    const std::filesystem::path file = path_from_utf8(_fs_path_for_open(path));
    platform::FileSnapshot original;
    try {
        original = read_job(file, path, max_bytes);
    } catch (const JobRefused& e) {
        logger().error("{}", e.what());
        throw;
    }
    const DecodedJob job = decode_job(original.bytes);
    StampResult stamped = stamp_job(job, _now_iso_madrid_or_local);
    if (stamped.changes_discarded) {
        logger().warning(
            "Trabajo no modificado: se esperaban 4 coordenadas y se obtuvieron {} ({})",
            static_cast<int>(stamped.pairs.size()), path);
    }
    if (!stamped.pieces.empty()) {
        try {
            _write_job_atomically(file, stamped.pieces, job.encoding(), original);
        } catch (const std::exception& e) {
            logger().error("No se pudo escribir el archivo de trabajo '{}': {}", path, e.what());
            throw;
        }
    }
    ultimo_trabajo_path = absolute;
    return std::move(stamped.pairs);
}

void _write_job_atomically(const std::filesystem::path& file,
                           std::span<const std::string_view> lines, JobEncoding encoding,
                           const platform::FileSnapshot& original) {
    // A job that cannot be replaced gets no backup: the backup would carry the
    // job's read-only mode and block every later stamping once the job is writable.
    platform::check_replaceable(file);
    std::filesystem::path backup = file;
    backup += path_from_utf8(kBackupSuffix);
    // A link in the backup's place would have the copy written through it.
    platform::require_regular_or_missing(backup);
    // A backup left read-only by an earlier stamping is ours to replace.
    if (platform::file_kind(backup) == platform::FileKind::regular) platform::make_writable(backup);
    // The backup holds the very bytes that were stamped; a job saved meanwhile
    // (the operator's editor, the CAM program) is neither backed up nor replaced.
    require_unchanged(file, original.stamp);
    write_file_atomically(backup, original.bytes);
    platform::copy_file_metadata(file, backup);
    require_unchanged(file, original.stamp);
    write_file_atomically(file, encode_job(lines, encoding));
}

bool _is_readable_file(const std::string& path) {
    if (path.empty()) {
        logger().error("Ruta de trabajo vacia: no se pudo extraer del titulo de EdingCNC.");
        return false;
    }
    try {
        const std::filesystem::path file = path_from_utf8(_fs_path_for_open(path));
        platform::FileKind kind;
        try {
            kind = platform::file_kind(file);
        } catch (const std::filesystem::filesystem_error&) {
            kind = platform::FileKind::missing;  // not even its kind can be read
        }
        if (kind == platform::FileKind::missing) {
            logger().error("La ruta de trabajo no existe o no es accesible: {}", path);
            return false;
        }
        // A symbolic link is not a job file: stamping would replace the link.
        if (kind != platform::FileKind::regular) {
            logger().error("La ruta de trabajo no es un archivo: {}", path);
            return false;
        }
        platform::read_file_bytes(file, 1);
        return true;
    } catch (const std::filesystem::filesystem_error& e) {
        logger().error("No se puede acceder al archivo de trabajo '{}': {}", path,
                       e.code().message());
        return false;
    } catch (const std::exception& e) {
        logger().exception(std::current_exception(),
                           "Error comprobando acceso al archivo de trabajo '{}': {}", path,
                           std::string(e.what()));
        return false;
    }
}

}  // namespace camaralumo::job
