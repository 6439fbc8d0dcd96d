#pragma once
// CNCMonitor: the runtime's central object. It owns all runtime state, runs the
// supervisor loop that watches the CNC host processes, keeps the CNC link and
// the command-variable loop alive, closes the camera view when the host goes,
// reloads the configuration while the view is closed, and stops in order.
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "camera/core/runtime_config.h"
#include "camera/core/shared_snapshot.h"
#include "camera/platform/process_list.h"
#include "runtime/camera_frame.h"
#include "runtime/cnc/cnc_connection.h"
#include "runtime/cnc/cnc_link_settings.h"
#include "runtime/daemon_thread.h"
#include "runtime/event.h"
#include "runtime/hough_overrides.h"
#include "runtime/latest_frame_slot.h"
#include "runtime/quality_control.h"

namespace camaralumo {

// Settings that only a restart applies; a reload that changes them says so.
extern const std::array<const char*, 18> RESTART_KEYS;

// Image names (lower case) that count as the CNC host besides the configured server.
extern const std::array<const char*, 3> CNC_HOST_IMAGES;

// One version of the configuration file as the reload tells them apart.
struct ConfigFileVersion {
    long long mtime_ns = 0;
    std::uintmax_t size = 0;
    bool operator==(const ConfigFileVersion&) const = default;
};

// The answer to a measure-one-mark request: millimetres (pixels when the scale
// is 0), or 9999, 9999 when there is none.
struct MarkOffset {
    double x = 9999.0;
    double y = 9999.0;
};

class CNCMonitor {
  public:
    using Loop = std::function<void(Event& stop_evt)>;
    using ProcessLister = std::function<std::vector<platform::ProcessInfo>()>;
    using MarkMeasurer = std::function<MarkOffset()>;
    using JobLookup = std::function<std::string()>;

    // Builds the CNC link from the settings the monitor takes from its configuration.
    using LinkFactory = std::function<std::unique_ptr<CncConnection>(const CncLinkSettings&)>;

    // Loads the configuration of `config_path` (made absolute), resolves the
    // CNC INI, normalises the link mode, has `make_link` build the CNC link
    // (not null) from them, builds the fields, applies its logging settings and
    // records the file's time. Failures of the load reach the caller.
    CNCMonitor(const std::filesystem::path& config_path, const LinkFactory& make_link);
    // The monitor must outlive the threads it started (the program keeps it
    // until the process ends).
    ~CNCMonitor() = default;
    CNCMonitor(const CNCMonitor&) = delete;
    CNCMonitor& operator=(const CNCMonitor&) = delete;

    // ---- replaceable parts; set before run() ----
    // Body of the command-variable loop thread (default: var_loop).
    void set_variable_loop(Loop loop);
    // Body of the camera view thread; without one the view never opens.
    void set_camera_loop(Loop loop);
    // Source of the process list for the host check (default: the system's).
    void set_process_lister(ProcessLister lister);
    // The measurement of one mark in the latest frame (default: none, 9999, 9999).
    void set_mark_measurer(MarkMeasurer measurer);
    // Where the loaded job's path comes from (default: the title of a window
    // of the control's processes, from the process lister).
    void set_loaded_job_lookup(JobLookup lookup);

    // ---- supervisor ----
    // Loads the INI again when its time or size changed, stayed the same since
    // the previous call (a save in progress is not read) and the camera view is
    // closed; true when it reloaded. A file that cannot be read is tried again
    // at the next call (one warning); a malformed one fails the call.
    bool _reload_camera_config_if_idle();
    // The supervisor loop on the calling thread; returns after stop_all is set
    // or a failure in a tick, always through stop().
    void run();
    // The stop sequence.
    void stop();
    // (running, age in seconds of the oldest CNC host process).
    std::pair<bool, double> _cnc_host_ejecutandose();
    // The INI's modification time in nanoseconds; 0 when it cannot be read.
    long long _camera_config_mtime_ns() const;
    // Its time and size; none when they cannot be read.
    std::optional<ConfigFileVersion> _camera_config_version() const;

    // ---- command-variable loop ----
    // Runs cycles until `stop_evt` is set; never ends on a failure.
    void var_loop(Event& stop_evt);
    // One cycle: link check, command reads, load, read-job, recognition, Hough
    // overrides, camera view and the measure-one-mark request.
    void _var_loop_cycle();

    // ---- latest frame and measurement ----
    // True as soon as the slot holds a frame newer than `previous_sequence` and
    // at most 1.0 s old; false after `timeout_s` (at least 0.1 s) or once
    // stop_vars is set.
    bool _wait_for_fresh_frame(long long previous_sequence, double timeout_s);
    long long _frame_sequence_now();
    MarkOffset _detectar_1_circulo_en_ultimo_frame();
    // A pixel offset in image axes mapped onto the machine's axes with the
    // registration settings of the current configuration: swap, then negate
    // the first value, then the second, each when its setting is on.
    std::pair<double, double> _registration_vector(double x, double y) const;
    // The camera_config.ini this monitor runs with (absolute).
    const std::filesystem::path& camera_config_path() const { return _cam_ini_path; }

    // ---- the loaded job ----
    // Reset, load, render, wait and start; the load variable is 0 afterwards
    // however it ended. One runs at a time: while one runs, another is refused
    // (logged) and leaves the variable to it. The job is started only when the
    // load variable still holds 1 and no stop is under way; a stop also ends
    // the waits between the steps.
    void _workflow_cargar_render_y_start(const std::string& path);
    // Waits at most `seconds` for every load workflow started so far to end.
    bool wait_for_workflows(double seconds);

    // ---- camera view thread control ----
    // Starts the camera thread when none is running.
    void maybe_open_camera();
    // Asks a running camera thread to end and waits for it at most 2.0 s.
    void confirmar_camera_cerrada();
    bool camera_running() const;

    bool variable_loop_running() const;

    // ---- fields ----
    // Replaced whole by a reload; other threads read snapshots (cfg.load()).
    SharedConfig cfg;

    // Taken at construction; a reload only warns when their keys change.
    std::string path_cnc_ini;
    std::string nombre_servidor;
    std::string modo_conexion_cnc;
    double tiempo_minimo_ejecucion = 20.0;
    long long variable_inicio_camara = 0;
    long long variable_captura_circulos = 0;
    long long variable_captura_1_circulo = 0;
    long long variable_lectura_archivo_actual = 0;
    long long variable_carga_archivo_actual = 0;
    long long var_out_circ_dx = 0;
    long long var_out_circ_dy = 0;
    std::array<long long, 8> v_g1_xy_vars{};

    // Refreshed by every reload; read by other threads.
    std::atomic<double> delay_check_server{2.0};
    std::atomic<double> relacion_pixeles_milimetros{5.0};

    // Written by the supervisor and by the variable loop; the last writer wins.
    std::atomic<bool> servidor_conectado{false};
    // Written by the variable loop, read by the camera view at every frame.
    std::atomic<bool> deteccion_circulos{false};
    SharedSnapshot<HoughSettings> parametros_hough;
    // Built at construction and at every reload; read by the view at every frame.
    SharedSnapshot<QualityControl> qc;
    const std::string preview_win_name = "Arvent Camara";

    // State of the command loop between its cycles; only its thread touches it
    // (at most one loop runs at a time), and a restarted loop goes on with it.
    long long _prev_carga_trabajo = 0;
    long long _prev_lectura_trabajo = 0;
    std::string _ultimo_trabajo_path;

    // The latest-frame slot, written by the camera view only.
    LatestFrameSlot latest_frame;

    Event stop_all;
    Event stop_vars;
    Event stop_hilo_camara;

  private:
    // A key of the current configuration as a real clamped to [lo, hi]; the
    // default when absent, and with a warning when it does not convert.
    double _cfg_float(const std::string& key, double fallback, double lo = 0.02,
                      double hi = 10.0) const;

    // ---- CNC link ----
    bool conectar_servidor();
    void desconectar_servidor();
    bool _cnc_is_connected();
    double _cnc_get(int var, double default_value = 0.0);
    void _cnc_set(int var, double value);
    std::string _cnc_rc_text(int rc);
    int _cnc_load_job(const std::string& path);
    int _cnc_reset();
    int _cnc_start_render_graph(int out_lines = 0, int contour = 0);
    int _cnc_run_or_resume_job();

    // The steps of one command-loop cycle, in cycle order.
    void _atender_carga(long long carga);
    void _atender_lectura(long long lectura);
    void _actualizar_parametros_hough();
    void _atender_captura_uno(long long uno, long long camara);

    // The loaded job's path; empty when it cannot be found.
    std::string _ruta_trabajo_actual();
    // The default lookup: the title of a window of the control's processes.
    std::string _ruta_trabajo_de_la_cnc();
    // Image names of the control's processes: the configured server and CNC_HOST_IMAGES.
    std::vector<std::string> _imagenes_cnc() const;
    // True when none of the eight mark variables holds 9999.
    bool _xy4_listo();
    void _workflow_cargar_render_y_start_impl(const std::string& path);
    // Whether the runtime or its command loop is stopping.
    bool _parando() const;
    // Waits `seconds` unless a stop comes first; true when no stop came.
    bool _esperar_sin_parada(double seconds);
    // Whether the load request still stands (no stop, load variable 1), logged when not.
    bool _orden_carga_vigente(const std::string& path);

    // Touched only by the supervisor's thread (run and stop).
    std::unique_ptr<DaemonThread> hilo_variables;
    // Guarded by _camera_control so that an opening and a closing never interleave.
    std::unique_ptr<DaemonThread> hilo_camara;

    // ---- fields ----
    const std::filesystem::path _cam_ini_path;
    double _bridge_timeout_s = 5.0;
    std::atomic<double> delay_check_variables{1.0};
    std::atomic<double> _t_render_wait{1.0};
    std::atomic<double> _t_render_timeout{8.0};
    std::atomic<long long> _uno_retrigger_ms{300};
    std::atomic<long long> _uno_watchdog_cycles{5};

    // State of the command loop that only its thread touches.
    double _last_disconnected_warning = 0.0;  // monotonic seconds, 0: never
    long long _prev_captura_uno = 0;
    double _uno_last_trigger = 0.0;  // monotonic seconds
    long long _uno_high_run = 0;
    // The INI's version after the last load, and a newer one seen once and
    // waiting for the next check; touched by the supervisor only.
    std::atomic<long long> _config_mtime_ns{0};
    std::uintmax_t _config_size = 0;
    std::optional<ConfigFileVersion> _config_pending;
    std::optional<ConfigFileVersion> _config_read_warned;

    // Writes 0 into the load variable; errors are ignored.
    void _limpiar_orden_carga();
    // The eight mark variables, x1, y1 .. x4, y4.
    std::array<int, 8> _mark_variables() const;
    void _supervisor_tick();
    // Stops a live variable loop, waiting at most _bridge_timeout_s + 0.5 s.
    void _parar_hilo_variables();
    void _start_variable_loop();
    // Fields derived from the configuration; at construction and at every reload.
    void _refresh_derived_fields(const RuntimeConfig& config);

    std::unique_ptr<CncConnection> _cnc_link;
    Loop _variable_loop;
    Loop _camera_loop;
    ProcessLister _list_processes;
    MarkMeasurer _measure_mark;
    JobLookup _lookup_loaded_job;
    mutable std::mutex _camera_control;
    std::mutex _workflow_lock;
    std::atomic<bool> _carga_en_curso{false};  // a load workflow is running
    std::vector<std::unique_ptr<DaemonThread>> _workflows;
};

// Monotonic seconds, the clock of every interval of the runtime.
double monotonic_now();

// `key` of `config` as a real clamped to [lo, hi]; `fallback` (after the warning
// "Valor inválido para <key> = <value>; usando default <fallback>") when it does not convert.
double cfg_float(const RuntimeConfig& config, const std::string& key, double fallback,
                 double lo = 0.02, double hi = 10.0);

}  // namespace camaralumo
