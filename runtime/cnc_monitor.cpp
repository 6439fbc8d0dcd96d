#include "runtime/cnc_monitor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <set>
#include <stdexcept>
#include <system_error>
#include <variant>

#include "camera/core/ini_configuracion.h"
#include "camera/core/logger.h"
#include "camera/core/logger_setup.h"
#include "camera/platform/files.h"
#include "camera/platform/top_level_windows.h"
#include "runtime/cnc/cnc_ini_resolver.h"
#include "runtime/job/loaded_job_path.h"

namespace camaralumo {

const std::array<const char*, 18> RESTART_KEYS = {"cnc_server",
                                                  "cnc_ini",
                                                  "cnc_connection_mode",
                                                  "v_inicio_camara",
                                                  "v_captura_circulos",
                                                  "v_posicion_circulo",
                                                  "v_circulo_dx",
                                                  "v_circulo_dy",
                                                  "v_lectura_archivo",
                                                  "v_carga_archivo",
                                                  "v_x1",
                                                  "v_y1",
                                                  "v_x2",
                                                  "v_y2",
                                                  "v_x3",
                                                  "v_y3",
                                                  "v_x4",
                                                  "v_y4"};

const std::array<const char*, 3> CNC_HOST_IMAGES = {"cncserver.exe", "edingcnc.exe", "tcnci.exe"};

namespace {

double wall_clock_now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// What `%r` shows of a configuration value in the warning about it.
std::string raw_repr(const ConfigValue& v) {
    if (const auto* text = std::get_if<std::string>(&v)) return py_repr(*text);
    return to_display_text(v);
}

}  // namespace

double monotonic_now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double cfg_float(const RuntimeConfig& config, const std::string& key, double fallback, double lo,
                 double hi) {
    double value = fallback;
    if (config.contains(key)) {
        const ConfigValue& raw = config.at(key);
        std::optional<double> converted;
        if (const auto* d = std::get_if<double>(&raw))
            converted = *d;
        else if (const auto* w = std::get_if<long long>(&raw))
            converted = static_cast<double>(*w);
        else if (const auto* b = std::get_if<bool>(&raw))
            converted = *b ? 1.0 : 0.0;
        else if (const auto* t = std::get_if<std::string>(&raw))
            converted = parse_decimal(*t);
        if (converted && !std::isnan(*converted)) {
            value = *converted;
        } else {
            logger().warning("Valor inválido para {} = {}; usando default {:.3f}", key,
                             raw_repr(raw), fallback);
        }
    }
    return std::max(lo, std::min(hi, value));
}

// ---- construction -----------------------------------------------------------

CNCMonitor::CNCMonitor(const std::filesystem::path& config_path, const LinkFactory& make_link)
    : _cam_ini_path(std::filesystem::absolute(config_path).lexically_normal()),
      _variable_loop([this](Event& stop_evt) { var_loop(stop_evt); }),
      _list_processes(platform::list_processes),
      _lookup_loaded_job([this] { return _ruta_trabajo_de_la_cnc(); }) {
    RuntimeConfig config = load_camera_cfg(_cam_ini_path);
    path_cnc_ini = _resolver_cnc_ini(config.text("cnc_ini"));
    modo_conexion_cnc = normalizar_modo_conexion_cnc(config.text("cnc_connection_mode"));
    nombre_servidor = config.text("cnc_server");
    _bridge_timeout_s = config.real("bridge_timeout_s");
    tiempo_minimo_ejecucion = config.real("t_min_ejecucion");
    variable_inicio_camara = config.whole("v_inicio_camara");
    variable_captura_circulos = config.whole("v_captura_circulos");
    variable_captura_1_circulo = config.whole("v_posicion_circulo");
    variable_lectura_archivo_actual = config.whole("v_lectura_archivo");
    variable_carga_archivo_actual = config.whole("v_carga_archivo");
    var_out_circ_dx = config.whole("v_circulo_dx");
    var_out_circ_dy = config.whole("v_circulo_dy");
    const char* mark_keys[] = {"v_x1", "v_y1", "v_x2", "v_y2", "v_x3", "v_y3", "v_x4", "v_y4"};
    for (size_t i = 0; i < v_g1_xy_vars.size(); ++i) v_g1_xy_vars[i] = config.whole(mark_keys[i]);

    CncLinkSettings link;
    link.modo = modo_conexion_cnc;
    link.path_cnc_ini = path_cnc_ini;
    link.bridge_timeout_s = _bridge_timeout_s;
    _cnc_link = make_link(link);
    if (!_cnc_link) throw std::invalid_argument("CNCMonitor: no CNC link");

    _refresh_derived_fields(config);
    cfg.store(config);
    configure_logger(config);
    const auto loaded = _camera_config_version().value_or(ConfigFileVersion{});
    _config_mtime_ns = loaded.mtime_ns;
    _config_size = loaded.size;
}

void CNCMonitor::_refresh_derived_fields(const RuntimeConfig& config) {
    delay_check_server = cfg_float(config, "t_check_server_activo", 2.0);
    delay_check_variables = cfg_float(config, "t_check_Variables_servidor", 1.0);
    relacion_pixeles_milimetros = config.real("rel_pix_mm");
    _t_render_wait = config.real("t_render_wait");
    _t_render_timeout = config.real("t_render_timeout");
    _uno_retrigger_ms = config.whole("uno_retrigger_ms");
    _uno_watchdog_cycles = config.whole("uno_watchdog_cycles");
    parametros_hough.store(hough_from_config(config));
    qc.store(quality_from_config(config));
}

void CNCMonitor::set_variable_loop(Loop loop) {
    _variable_loop = std::move(loop);
}
void CNCMonitor::set_camera_loop(Loop loop) {
    _camera_loop = std::move(loop);
}
void CNCMonitor::set_process_lister(ProcessLister lister) {
    _list_processes = std::move(lister);
}
void CNCMonitor::set_mark_measurer(MarkMeasurer measurer) {
    _measure_mark = std::move(measurer);
}
void CNCMonitor::set_loaded_job_lookup(JobLookup lookup) {
    _lookup_loaded_job = std::move(lookup);
}

double CNCMonitor::_cfg_float(const std::string& key, double fallback, double lo, double hi) const {
    return cfg_float(*cfg.load(), key, fallback, lo, hi);
}

// ---- host check ---------------------------------------------------------------

std::vector<std::string> CNCMonitor::_imagenes_cnc() const {
    std::vector<std::string> wanted;
    if (!nombre_servidor.empty()) wanted.push_back(nombre_servidor);
    wanted.insert(wanted.end(), CNC_HOST_IMAGES.begin(), CNC_HOST_IMAGES.end());
    return wanted;
}

std::string CNCMonitor::_ruta_trabajo_de_la_cnc() {
    // Only the control's own windows tell which job it has loaded.
    const std::set<int> control = job::control_process_ids(_list_processes(), _imagenes_cnc());
    return job::job_path_from_windows(platform::list_top_level_windows(), control);
}

std::pair<bool, double> CNCMonitor::_cnc_host_ejecutandose() {
    const std::vector<std::string> wanted = _imagenes_cnc();

    double oldest = 0.0;
    try {
        const double now = wall_clock_now();
        for (const auto& process : _list_processes()) {
            const bool match = std::any_of(wanted.begin(), wanted.end(), [&](const std::string& w) {
                return platform::image_name_matches(process.image_name, w);
            });
            if (!match) continue;
            const double age =
                process.creation_time ? std::max(0.0, now - *process.creation_time) : 0.0;
            oldest = std::max(oldest, age);
        }
    } catch (const std::exception& e) {
        logger().debug("No se pudo comprobar procesos CNC: {}", e.what());
    }
    // The oldest process decides: a long-running user interface satisfies the
    // warm-up even when the server itself has just started.
    return {oldest > 0.0, oldest};
}

// ---- reload -------------------------------------------------------------------

long long CNCMonitor::_camera_config_mtime_ns() const {
    return platform::modification_time_ns(_cam_ini_path);
}

std::optional<ConfigFileVersion> CNCMonitor::_camera_config_version() const {
    const long long mtime = _camera_config_mtime_ns();
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(_cam_ini_path, ec);
    if (mtime == 0 || ec) return std::nullopt;
    return ConfigFileVersion{mtime, size};
}

bool CNCMonitor::_reload_camera_config_if_idle() {
    if (camera_running()) return false;
    const auto seen = _camera_config_version();
    if (!seen || (seen->mtime_ns == _config_mtime_ns && seen->size == _config_size)) return false;
    // A save in progress (an editor writing the file in place) must not be
    // read half-way: the file is loaded once its time and size were the same
    // at two checks in a row, one supervisor tick apart.
    if (_config_pending != seen) {
        _config_pending = seen;
        return false;
    }

    const auto previous = cfg.load();
    RuntimeConfig fresh;
    try {
        fresh = load_camera_cfg(_cam_ini_path);
    } catch (const ConfigReadError& e) {
        // The file could not be read this time (held by its writer, a share
        // that is away, no longer a file): tried again at the next tick.
        if (_config_read_warned != seen) {
            _config_read_warned = seen;
            logger().warning("[CONFIG] Recarga aplazada al siguiente ciclo: {}", e.what());
        }
        return false;
    }
    _config_pending.reset();
    _config_read_warned.reset();
    // The loader may have completed and rewritten the file: take its version after that.
    const auto loaded = _camera_config_version().value_or(ConfigFileVersion{});
    _config_mtime_ns = loaded.mtime_ns;
    _config_size = loaded.size;
    _refresh_derived_fields(fresh);
    cfg.store(fresh);
    configure_logger(fresh);

    std::string changed;
    for (const char* key : RESTART_KEYS) {
        const bool before = previous->contains(key);
        const bool after = fresh.contains(key);
        if (before != after || (before && !(previous->at(key) == fresh.at(key))))
            changed += (changed.empty() ? "" : ", ") + std::string(key);
    }
    if (!changed.empty())
        logger().warning(
            "Configuracion recargada; los cambios CNC se aplicaran al reiniciar CamaraLumo: {}",
            changed);
    logger().info("Configuracion de camara recargada en vivo mientras la vista estaba cerrada.");
    return true;
}

// ---- CNC link -------------------------------------------------------------------

bool CNCMonitor::conectar_servidor() {
    return _cnc_link->conectar_servidor();
}
void CNCMonitor::desconectar_servidor() {
    _cnc_link->desconectar_servidor();
}
bool CNCMonitor::_cnc_is_connected() {
    return _cnc_link->_cnc_is_connected();
}
double CNCMonitor::_cnc_get(int var, double default_value) {
    return _cnc_link->_cnc_get(var, default_value);
}
void CNCMonitor::_cnc_set(int var, double value) {
    _cnc_link->_cnc_set(var, value);
}
std::string CNCMonitor::_cnc_rc_text(int rc) {
    return _cnc_link->_cnc_rc_text(rc);
}
int CNCMonitor::_cnc_load_job(const std::string& path) {
    return _cnc_link->_cnc_load_job(path);
}
int CNCMonitor::_cnc_reset() {
    return _cnc_link->_cnc_reset();
}
int CNCMonitor::_cnc_start_render_graph(int out_lines, int contour) {
    return _cnc_link->_cnc_start_render_graph(out_lines, contour);
}
int CNCMonitor::_cnc_run_or_resume_job() {
    return _cnc_link->_cnc_run_or_resume_job();
}

// ---- camera view thread ---------------------------------------------------------

bool CNCMonitor::camera_running() const {
    std::lock_guard lock(_camera_control);
    return hilo_camara && hilo_camara->alive();
}

void CNCMonitor::maybe_open_camera() {
    std::lock_guard lock(_camera_control);
    if (!_camera_loop || (hilo_camara && hilo_camara->alive())) return;
    if (stop_all.is_set()) return;  // stopping: a loop winding down opens nothing new
    stop_hilo_camara.clear();
    latest_frame.clear_ready();
    hilo_camara = std::make_unique<DaemonThread>("", [this] { _camera_loop(stop_hilo_camara); });
    logger().info("📷 Cámara abierta en hilo.");
}

void CNCMonitor::confirmar_camera_cerrada() {
    std::lock_guard lock(_camera_control);
    if (!hilo_camara || !hilo_camara->alive()) return;
    logger().info("Solicitando cierre del hilo de la cámara...");
    stop_hilo_camara.set();
    if (!hilo_camara->join_for(2.0)) {
        // The handle stays: a later call waits again.
        logger().warning("Cierre de cámara todavía en curso (no bloqueo).");
        return;
    }
    hilo_camara.reset();
}

// ---- supervisor -------------------------------------------------------------------

bool CNCMonitor::variable_loop_running() const {
    return hilo_variables && hilo_variables->alive();
}

void CNCMonitor::_parar_hilo_variables() {
    if (!variable_loop_running()) return;
    logger().info("Parando hilo de lectura de variables...");
    stop_vars.set();
    if (!hilo_variables->join_for(_bridge_timeout_s + 0.5)) {
        // No new loop starts until this one has ended.
        logger().warning("El hilo de variables aun esta cerrando.");
        return;
    }
    hilo_variables.reset();
    stop_vars.clear();
}

void CNCMonitor::_start_variable_loop() {
    if (!_variable_loop) return;
    stop_vars.clear();
    hilo_variables = std::make_unique<DaemonThread>("", [this] { _variable_loop(stop_vars); });
    logger().info("Hilo de lectura de variable iniciado.");
}

void CNCMonitor::_supervisor_tick() {
    _reload_camera_config_if_idle();
    const auto [running, age] = _cnc_host_ejecutandose();
    if (!running || age < tiempo_minimo_ejecucion) {
        if (running)
            logger().debug("Warmup {}: {}s < {}s", nombre_servidor, static_cast<int>(age),
                           static_cast<int>(tiempo_minimo_ejecucion));
        else
            logger().debug("{} no está ejecutándose.", nombre_servidor);
        _parar_hilo_variables();
        if (servidor_conectado) {
            desconectar_servidor();
            servidor_conectado = false;
        }
        confirmar_camera_cerrada();
        return;
    }
    logger().info("{} lleva {} s en ejecución.", nombre_servidor, static_cast<int>(age));
    if (!servidor_conectado) {
        _parar_hilo_variables();
        servidor_conectado = conectar_servidor();
    }
    if (servidor_conectado && !variable_loop_running()) _start_variable_loop();
}

void CNCMonitor::run() {
    logger().info("Iniciando monitor de proceso y conexión CNC...");
    try {
        while (!stop_all.is_set()) {
            _supervisor_tick();
            stop_all.wait_for(delay_check_server);
        }
    } catch (const std::exception& e) {
        logger().exception(std::current_exception(), "Error en run: {}", e.what());
    } catch (...) {
        logger().exception(std::current_exception(), "Error en run: {}", "fallo desconocido");
    }
    stop();
}

void CNCMonitor::stop() {
    stop_all.set();
    stop_vars.set();
    stop_hilo_camara.set();
    if (variable_loop_running()) hilo_variables->join_for(2.0);
    confirmar_camera_cerrada();
    if (servidor_conectado) desconectar_servidor();
    try {
        _cnc_link->detener_puente();
    } catch (const std::exception& e) {
        logger().debug("No se pudo cerrar puente CNC x86: {}", e.what());
    }
    logger().info("✅ Salida limpia.");
}

}  // namespace camaralumo
