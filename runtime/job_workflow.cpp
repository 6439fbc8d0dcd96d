// The loaded job of CNCMonitor: its path from the control's window, the check
// of the four marks, and the load workflow (reset, load, render, start) that a
// load request runs on a thread of its own.
#include <chrono>
#include <exception>

#include "camera/core/logger.h"
#include "runtime/cnc_monitor.h"
#include "runtime/command_values.h"
#include "runtime/job/job_commands.h"
#include "runtime/job/job_file.h"
#include "runtime/link_variables.h"

namespace camaralumo {
namespace {

// Settling time of the control after a reset, before the job is loaded.
constexpr double kAfterReset_s = 0.5;
// Step of the wait between rendering and starting.
constexpr double kRenderStep_s = 0.2;

}  // namespace

std::array<int, 8> CNCMonitor::_mark_variables() const {
    std::array<int, 8> vars{};
    for (size_t i = 0; i < vars.size(); ++i) vars[i] = static_cast<int>(v_g1_xy_vars[i]);
    return vars;
}

std::string CNCMonitor::_ruta_trabajo_actual() {
    try {
        return _lookup_loaded_job ? _lookup_loaded_job() : std::string();
    } catch (const std::exception&) {
        return {};
    }
}

bool CNCMonitor::_xy4_listo() {
    LinkVariables variables(*_cnc_link);
    return job::_xy4_listo(variables, _mark_variables());
}

void CNCMonitor::_limpiar_orden_carga() {
    try {
        _cnc_set(static_cast<int>(variable_carga_archivo_actual), 0.0);
    } catch (...) {
        // errors ignored: it also runs while a failure unwinds the workflow
    }
}

void CNCMonitor::_workflow_cargar_render_y_start(const std::string& path) {
    // One workflow at a time: a second one would reset and start the machine
    // under the first. The running one clears the load variable when it ends.
    if (_carga_en_curso.exchange(true)) {
        logger().warning("⛔ Ya hay una carga en curso; se ignora la orden para '{}'.", path);
        return;
    }
    // However the workflow ends, even by a failure, the machine may ask again.
    struct ClearLoadOrder {
        CNCMonitor& monitor;
        ~ClearLoadOrder() {
            monitor._limpiar_orden_carga();
            monitor._carga_en_curso = false;
        }
    } clear_at_end{*this};
    _workflow_cargar_render_y_start_impl(path);
}

bool CNCMonitor::_parando() const {
    return stop_all.is_set() || stop_vars.is_set();
}

bool CNCMonitor::_esperar_sin_parada(double seconds) {
    if (seconds > 0.0) stop_vars.wait_for(seconds);
    return !_parando();
}

bool CNCMonitor::_orden_carga_vigente(const std::string& path) {
    if (_parando()) {
        logger().warning("⛔ Parada en curso: no se inicia el trabajo '{}'.", path);
        return false;
    }
    // A value that cannot be read counts as withdrawn: starting the machine
    // needs the request still standing.
    long long carga = 0;
    try {
        carga = truncar_valor(_cnc_get(static_cast<int>(variable_carga_archivo_actual), 0.0));
    } catch (const std::exception&) {
        carga = 0;
    }
    if (carga != 1) {
        logger().warning(
            "⛔ Orden de carga retirada (variable {} = {}): no se inicia el trabajo '{}'.",
            variable_carga_archivo_actual, carga, path);
        return false;
    }
    return true;
}

bool CNCMonitor::wait_for_workflows(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::lock_guard lock(_workflow_lock);
    for (const auto& workflow : _workflows) {
        const double left =
            std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        if (!workflow->join_for(std::max(0.0, left))) return false;
    }
    return true;
}

void CNCMonitor::_workflow_cargar_render_y_start_impl(const std::string& path) {
    bool marks_ready = false;
    try {
        marks_ready = _xy4_listo();
    } catch (const std::exception& e) {
        logger().debug("Fallo verificando XY4: {}", e.what());
    }
    if (!marks_ready) {
        logger().warning(
            "⛔ Operación cancelada: hay coordenadas 9999 en X1..Y4. No se hará "
            "Reset/Load/Render/Start.");
        _limpiar_orden_carga();
        return;
    }
    if (!job::_is_readable_file(path)) {
        logger().error("No hay ruta válida de trabajo para cargar: '{}'", path);
        return;
    }

    try {
        const int rc = _cnc_reset();
        logger().info("CncReset => {}", _cnc_rc_text(rc));
    } catch (const std::exception& e) {
        logger().exception(std::current_exception(), "Excepción en CncReset: {}", e.what());
        return;
    }
    if (!_esperar_sin_parada(kAfterReset_s)) {
        logger().warning("⛔ Parada en curso: no se carga el trabajo '{}'.", path);
        return;
    }

    const int load_rc = _cnc_load_job(path);
    if (load_rc != 0) {
        logger().error("CncLoadJob falló ({}) para '{}'", _cnc_rc_text(load_rc), path);
        return;
    }
    logger().info("✅ Job cargado: {}", path);

    try {
        const int rc = _cnc_start_render_graph(0, 0);
        logger().info("CncStartRenderGraph => {}", _cnc_rc_text(rc));
    } catch (const std::exception& e) {
        logger().exception(std::current_exception(), "Excepción en CncStartRenderGraph: {}",
                           e.what());
        return;
    }

    // Rendering is not queried: the smaller of the two settings, in steps.
    const auto t0 = std::chrono::steady_clock::now();
    const auto elapsed = [t0] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    while (elapsed() < _t_render_timeout) {
        if (!_esperar_sin_parada(kRenderStep_s)) break;
        if (elapsed() >= _t_render_wait) break;
    }

    // The machine may have withdrawn the request meanwhile, or the runtime be
    // stopping: the job starts only on a request that still stands.
    if (!_orden_carga_vigente(path)) return;
    try {
        const int rc = _cnc_run_or_resume_job();
        logger().info("CncRunOrResumeJob => {}", _cnc_rc_text(rc));
    } catch (const std::exception& e) {
        logger().exception(std::current_exception(), "Excepción en CncRunOrResumeJob: {}",
                           e.what());
    }
    _limpiar_orden_carga();
}

}  // namespace camaralumo
