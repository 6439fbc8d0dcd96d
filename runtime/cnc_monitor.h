#pragma once
// CNCMonitor: the runtime's central object. It owns all runtime state, runs the
// supervisor loop that watches the CNC host processes, keeps the CNC link and
// the command-variable loop alive, closes the camera view when the host goes,
// reloads the configuration while the view is closed, and stops in order.
#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/runtime_config.h"
#include "platform/process_list.h"
#include "runtime/cnc_connection.h"
#include "runtime/daemon_thread.h"
#include "runtime/event.h"

namespace camaralumo {

// Settings that only a restart applies; a reload that changes them says so.
extern const std::array<const char*, 18> RESTART_KEYS;

// Image names (lower case) that count as the CNC host besides the configured server.
extern const std::array<const char*, 3> CNC_HOST_IMAGES;

class CNCMonitor {
  public:
    using Loop = std::function<void(Event& stop_evt)>;
    using ProcessLister = std::function<std::vector<platform::ProcessInfo>()>;

    // Loads the configuration of `config_path` (made absolute), builds the
    // fields, applies its logging settings and records the file's time.
    // Failures of the load reach the caller.
    explicit CNCMonitor(const std::filesystem::path& config_path);
    // The monitor must outlive the threads it started (the program keeps it
    // until the process ends).
    ~CNCMonitor() = default;
    CNCMonitor(const CNCMonitor&) = delete;
    CNCMonitor& operator=(const CNCMonitor&) = delete;

    // ---- parts that live elsewhere; set before run() ----
    // The CNC link. Without one the runtime never connects.
    void attach_cnc_link(std::unique_ptr<CncConnection> link);
    // Body of the command-variable loop thread; runs until its event is set.
    void set_variable_loop(Loop loop);
    // Body of the camera view thread; runs until its event is set.
    void set_camera_loop(Loop loop);
    // Source of the process list for the host check (default: the system's).
    void set_process_lister(ProcessLister lister);

    // ---- supervisor ----
    // The supervisor loop on the calling thread; returns after stop_all is set
    // or a failure in a tick, always through stop().
    void run();
    // The stop sequence.
    void stop();
    // (running, age in seconds of the oldest CNC host process).
    std::pair<bool, double> _cnc_host_ejecutandose();
    // Loads the INI again when its time changed and the camera view is closed;
    // true when it reloaded. Failures of the load reach the caller.
    bool _reload_camera_config_if_idle();
    // The INI's modification time in nanoseconds; 0 when it cannot be read.
    long long _camera_config_mtime_ns() const;
    // A key of the current configuration as a real clamped to [lo, hi]; the
    // default when absent, and with a warning when it does not convert.
    double _cfg_float(const std::string& key, double fallback, double lo = 0.02,
                      double hi = 10.0) const;

    // ---- CNC link, as the supervisor uses it ----
    bool conectar_servidor();
    void desconectar_servidor();

    // ---- camera view thread control ----
    // Starts the camera thread when none is running.
    void maybe_open_camera();
    // Asks a running camera thread to end and waits for it at most 2.0 s.
    void confirmar_camera_cerrada();
    bool camera_running() const;

    bool variable_loop_running() const;

    // ---- fields ----
    const std::filesystem::path _cam_ini_path;
    // Replaced whole by a reload; other threads read snapshots (cfg.load()).
    SharedConfig cfg;

    // Taken at construction; a reload only warns when their keys change.
    // (The CNC INI path and the link mode belong to the CNC link.)
    std::string nombre_servidor;
    double _bridge_timeout_s = 5.0;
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
    std::atomic<double> delay_check_variables{1.0};
    std::atomic<double> relacion_pixeles_milimetros{5.0};
    std::atomic<double> _t_render_wait{1.0};
    std::atomic<double> _t_render_timeout{8.0};
    std::atomic<long long> _uno_retrigger_ms{300};
    std::atomic<long long> _uno_watchdog_cycles{5};

    // Written by the supervisor and by the variable loop; the last writer wins.
    std::atomic<bool> servidor_conectado{false};
    std::atomic<bool> deteccion_circulos{false};
    const std::string preview_win_name = "Arvent Camara";

    Event stop_all;
    Event stop_vars;
    Event stop_hilo_camara;
    // Touched only by the supervisor's thread (run and stop).
    std::unique_ptr<DaemonThread> hilo_variables;
    // Guarded by _camera_control so that an opening and a closing never interleave.
    std::unique_ptr<DaemonThread> hilo_camara;

    std::atomic<long long> _config_mtime_ns{0};

  private:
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
    mutable std::mutex _camera_control;
};

// `key` of `config` as a real clamped to [lo, hi]; `fallback` (after the warning
// "Valor inválido para %s = %r; usando default %.3f") when it does not convert.
double cfg_float(const RuntimeConfig& config, const std::string& key, double fallback,
                 double lo = 0.02, double hi = 10.0);

}  // namespace camaralumo
