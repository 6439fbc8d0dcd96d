// The command-variable loop of CNCMonitor: the machine's macros set CNC user
// variables, each cycle reads them, acts on the requests and answers them by
// writing their results first and then 0 into the request variable.
#include <algorithm>
#include <array>
#include <exception>
#include <string>
#include <utility>

#include "camera/core/logger.h"
#include "runtime/cnc_monitor.h"
#include "runtime/command_values.h"
#include "runtime/job/job_commands.h"
#include "runtime/job/mark_pair.h"
#include "runtime/link_variables.h"
#include "runtime/registration.h"

namespace camaralumo {
namespace {

// How long a measure request waits for a frame newer than the request.
constexpr double kFreshFrameWait_s = 2.5;
// A frame older than this is no answer to a request, whatever its number.
constexpr double kFrameMaxAge_s = 1.0;
// Rate limit of the warning about a link that is down.
constexpr double kDisconnectedWarningEvery_s = 30.0;

// A measurement as the log shows it: the sentinel as a whole number.
std::string result_text(double v) {
    return v == job::kMissingMark ? "9999" : job::repr_real(v);
}

int as_variable(long long index) {
    return static_cast<int>(index);
}

}  // namespace

void CNCMonitor::var_loop(Event& stop_evt) {
    while (!stop_evt.is_set()) {
        try {
            _var_loop_cycle();
        } catch (const std::exception& e) {
            logger().exception(std::current_exception(), "Error en var_loop: {}", e.what());
        } catch (...) {
            logger().exception(std::current_exception(), "Error en var_loop: {}",
                               "fallo desconocido");
        }
        if (stop_evt.wait_for(std::max(0.02, delay_check_variables.load()))) break;
    }
}

void CNCMonitor::_var_loop_cycle() {
    servidor_conectado = _cnc_is_connected();
    if (!servidor_conectado) {
        confirmar_camera_cerrada();
        const double now = monotonic_now();
        if (_last_disconnected_warning == 0.0 ||
            now - _last_disconnected_warning >= kDisconnectedWarningEvery_s) {
            logger().warning("Servidor CNC no conectado");
            _last_disconnected_warning = now;
        }
        return;
    }

    // Camera, recognition, measure, read-job; a value that is no number stops
    // the reading, and what was not read counts as 0. The load variable is read
    // on its own: counted as 0 while still raised, it would look like a new
    // request at the next cycle.
    const std::array<long long, 4> command_vars = {
        variable_inicio_camara, variable_captura_circulos, variable_captura_1_circulo,
        variable_lectura_archivo_actual};
    std::array<long long, 4> values{};
    long long carga = 0;
    try {
        for (size_t i = 0; i < command_vars.size(); ++i)
            values[i] = truncar_valor(_cnc_get(as_variable(command_vars[i]), 0.0));
    } catch (const std::exception& e) {
        logger().error("Error al leer variables: {}", e.what());
        servidor_conectado = false;
        values[0] = values[1] = 0;
    }
    try {
        carga = truncar_valor(_cnc_get(as_variable(variable_carga_archivo_actual), 0.0));
    } catch (const std::exception&) {
        carga = 0;
    }
    const auto [camara, circulos, uno, lectura] = values;

    _atender_carga(carga);
    _atender_lectura(lectura);
    deteccion_circulos = circulos == 1;
    _actualizar_parametros_hough();
    if (camara == 1)
        maybe_open_camera();
    else
        confirmar_camera_cerrada();
    _atender_captura_uno(uno, camara);
}

void CNCMonitor::_atender_carga(long long carga) {
    if (carga == 1 && _prev_carga_trabajo != 1) {
        const std::string path =
            job::job_path_for_load(_ultimo_trabajo_path, [this] { return _ruta_trabajo_actual(); });
        if (path.empty()) {
            // The request stays set: the machine sees that nothing happened.
            logger().error("No se puede cargar: no hay última ruta guardada ni ruta actual.");
        } else {
            logger().info("🟦 Orden de carga/ejecución recibida. Job='{}'", path);
            std::lock_guard lock(_workflow_lock);
            std::erase_if(_workflows, [](const auto& t) { return !t->alive(); });
            _workflows.push_back(std::make_unique<DaemonThread>(
                "", [this, path] { _workflow_cargar_render_y_start(path); }));
        }
    }
    _prev_carga_trabajo = carga;
}

void CNCMonitor::_atender_lectura(long long lectura) {
    if (lectura == 1 && _prev_lectura_trabajo != 1) {
        try {
            const std::string path = _ruta_trabajo_actual();
            LinkVariables variables(*_cnc_link);
            const auto config = cfg.load();
            const std::uintmax_t max_job_bytes =
                config->contains("max_job_bytes")
                    ? static_cast<std::uintmax_t>(config->whole("max_job_bytes"))
                    : job::kDefaultMaxJobBytes;
            job::_atender_lectura_trabajo(variables, as_variable(variable_lectura_archivo_actual),
                                          _mark_variables(), path, _ultimo_trabajo_path,
                                          max_job_bytes);
        } catch (const std::exception& e) {
            logger().exception(std::current_exception(), "Error al procesar lectura de trabajo: {}",
                               e.what());
        }
    }
    _prev_lectura_trabajo = lectura;
}

void CNCMonitor::_actualizar_parametros_hough() {
    try {
        std::array<long long, 6> overrides{};
        for (size_t i = 0; i < HOUGH_OVERRIDE_VARS.size(); ++i)
            overrides[i] = truncar_valor(_cnc_get(HOUGH_OVERRIDE_VARS[i], 0.0));
        // Built anew and swapped in whole: the camera view reads it at every frame.
        parametros_hough.store(hough_with_overrides(*cfg.load(), overrides));
    } catch (const std::exception& e) {
        logger().error("Error leyendo parámetros OCV (2030..2035): {}", e.what());
    }
}

void CNCMonitor::_atender_captura_uno(long long uno, long long camara) {
    const double now = monotonic_now();
    try {
        const char* reason = nullptr;
        if (uno == 1 && _prev_captura_uno != 1)
            reason = "EDGE";
        else if (uno == 1 && now - _uno_last_trigger >= _uno_retrigger_ms / 1000.0)
            reason = "LEVEL_TIMEOUT";
        _uno_high_run = uno == 1 ? _uno_high_run + 1 : 0;

        if (uno == 1 && reason == nullptr && _uno_high_run >= _uno_watchdog_cycles) {
            logger().warning(
                "⚠️ 2017 lleva alta {} ciclos; watchdog fuerza clear a 0 para rearmar.",
                static_cast<int>(_uno_high_run));
            _cnc_set(as_variable(variable_captura_1_circulo), 0.0);
            _uno_high_run = 0;
            _uno_last_trigger = now;
        }

        if (reason != nullptr) {
            const long long sequence = _frame_sequence_now();
            if (!camera_running() && camara == 1) maybe_open_camera();
            MarkOffset result;
            if (_wait_for_fresh_frame(sequence, kFreshFrameWait_s))
                result = _detectar_1_circulo_en_ultimo_frame();
            else
                logger().warning("No se recibio un fotograma nuevo para el disparo 2017.");
            // Results before the clear: the macro waits for the clear.
            _cnc_set(as_variable(var_out_circ_dx), result.x);
            _cnc_set(as_variable(var_out_circ_dy), result.y);
            _cnc_set(as_variable(variable_captura_1_circulo), 0.0);
            // The time before the wait: waiting and measuring count toward the next trigger.
            _uno_last_trigger = now;
            _uno_high_run = 0;
            logger().info("🟢 (1 circulo / {}) dx={}, dy={}", reason, result_text(result.x),
                          result_text(result.y));
        }
    } catch (const std::exception& e) {
        logger().error("Error al procesar captura de 1 circulo: {}", e.what());
    }
    // Also after a watchdog clear: a 1 still read next cycle is no edge.
    _prev_captura_uno = uno;
}

// ---- latest frame ---------------------------------------------------------------

long long CNCMonitor::_frame_sequence_now() {
    return latest_frame.sequence();
}

bool CNCMonitor::_wait_for_fresh_frame(long long previous_sequence, double timeout_s) {
    return latest_frame.wait_for_fresh(previous_sequence, timeout_s, kFrameMaxAge_s, stop_vars);
}

MarkOffset CNCMonitor::_detectar_1_circulo_en_ultimo_frame() {
    if (!_measure_mark) return {};
    try {
        return _measure_mark();
    } catch (const std::exception& e) {
        logger().debug("Error en _detectar_1_circulo_en_ultimo_frame: {}", e.what());
        return {};
    }
}

std::pair<double, double> CNCMonitor::_registration_vector(double x, double y) const {
    return registration_vector(*cfg.load(), x, y);
}

}  // namespace camaralumo
