#include "runtime/job/job_file.h"

#include <exception>
#include <system_error>

#include "camera/core/app_paths.h"
#include "camera/core/atomic_file.h"
#include "camera/core/logger.h"
#include "camera/platform/file_access.h"
#include "camera/platform/files.h"
#include "runtime/job/job_paths.h"
#include "runtime/job/job_stamp.h"
#include "runtime/job/xy4_header.h"

namespace camaralumo::job {

std::vector<MarkPair> _procesar_trabajo_y_capturar_xy(const std::string& path,
                                                      std::string& ultimo_trabajo_path) {
    const std::string absolute = absolute_job_path(path);
    const std::filesystem::path file = path_from_utf8(_fs_path_for_open(path));
    const DecodedJob job = decode_job(platform::read_file_bytes(file));
    StampResult stamped = stamp_job(job, _now_iso_madrid_or_local);
    if (stamped.changes_discarded) {
        logger().warning(
            "Trabajo no modificado: se esperaban 4 coordenadas y se obtuvieron {} ({})",
            static_cast<int>(stamped.pairs.size()), path);
    }
    if (!stamped.pieces.empty()) {
        try {
            _write_job_atomically(file, stamped.pieces, job.encoding());
        } catch (const std::exception& e) {
            logger().error("No se pudo escribir el archivo de trabajo '{}': {}", path, e.what());
            throw;
        }
    }
    ultimo_trabajo_path = absolute;
    return std::move(stamped.pairs);
}

void _write_job_atomically(const std::filesystem::path& file,
                           std::span<const std::string_view> lines, JobEncoding encoding) {
    // A job that cannot be replaced gets no backup: the backup would carry the
    // job's read-only mode and block every later stamping once the job is writable.
    platform::check_replaceable(file);
    std::filesystem::path backup = file;
    backup += path_from_utf8(kBackupSuffix);
    // A backup left read-only by an earlier stamping is ours to replace.
    std::error_code ec;
    if (std::filesystem::is_regular_file(backup, ec)) platform::make_writable(backup);
    // The backup is replaced atomically too: a failed copy never leaves half a backup.
    write_file_atomically(backup, platform::read_file_bytes(file));
    platform::copy_file_metadata(file, backup);
    write_file_atomically(file, encode_job(lines, encoding));
}

bool _is_readable_file(const std::string& path) {
    if (path.empty()) {
        logger().error("Ruta de trabajo vacia: no se pudo extraer del titulo de EdingCNC.");
        return false;
    }
    try {
        const std::filesystem::path file = path_from_utf8(_fs_path_for_open(path));
        std::error_code ec;
        const auto status = std::filesystem::status(file, ec);
        if (ec || !std::filesystem::exists(status)) {
            logger().error("La ruta de trabajo no existe o no es accesible: {}", path);
            return false;
        }
        if (!std::filesystem::is_regular_file(status)) {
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
