#include "runtime/job/job_commands.h"

#include <cmath>
#include <exception>
#include <vector>

#include "camera/core/logger.h"
#include "runtime/job/job_file.h"
#include "runtime/job/mark_pair.h"

namespace camaralumo::job {

bool _xy4_listo(CncVariables& cnc, const MarkVariables& v_g1_xy_vars) {
    try {
        for (const int variable : v_g1_xy_vars) {
            double v = cnc.get(variable, kMissingMark);
            if (!std::isfinite(v)) v = kMissingMark;
            if (std::fabs(v - kMissingMark) < 0.000001) return false;
        }
        return true;
    } catch (const std::exception& e) {
        logger().error("Error leyendo X/Y 1..4: {}", e.what());
        return false;
    } catch (...) {
        logger().error("Error leyendo X/Y 1..4: {}", "error desconocido");
        return false;
    }
}

void _atender_lectura_trabajo(CncVariables& cnc, int read_variable,
                              const MarkVariables& v_g1_xy_vars, const std::string& path,
                              std::string& ultimo_trabajo_path, std::uintmax_t max_job_bytes) {
    const auto answer_missing = [&] {
        for (const int variable : v_g1_xy_vars) cnc.set(variable, kMissingMark);
        cnc.set(read_variable, 0.0);
    };
    try {
        if (_is_readable_file(path)) {
            const auto marks = pad_to_four(_ordenar_xy4_reglas_especiales(
                _procesar_trabajo_y_capturar_xy(path, ultimo_trabajo_path, max_job_bytes)));
            for (std::size_t i = 0; i < 4; ++i) {
                cnc.set(v_g1_xy_vars[2 * i], marks[i].x);
                cnc.set(v_g1_xy_vars[2 * i + 1], marks[i].y);
            }
            cnc.set(read_variable, 0.0);
            logger().info("🟢 G1 capturados: {} | Archivo procesado: {}", describe_pairs(marks),
                          path);
        } else {
            logger().error(
                "❌ No se pudo obtener la ruta del trabajo cargado o el archivo no existe.");
            answer_missing();
        }
    } catch (const JobRefused&) {
        // Its reason is logged already; the machine gets no marks to work with.
        answer_missing();
    } catch (const std::exception& e) {
        logger().exception(std::current_exception(), "Error al procesar lectura de trabajo: {}",
                           std::string(e.what()));
    }
}

std::string job_path_for_load(const std::string& ultimo_trabajo_path,
                              const std::function<std::string()>& ruta_trabajo_actual) {
    if (!ultimo_trabajo_path.empty()) return ultimo_trabajo_path;
    return ruta_trabajo_actual ? ruta_trabajo_actual() : std::string();
}

}  // namespace camaralumo::job
