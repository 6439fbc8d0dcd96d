// CamaraLumo: the background runtime beside the CNC control. Start-up order:
// the CNC API library, single-instance guard, command line, logger, configuration, removal of the
// old logon autostart, the `enabled` switch, lifecycle events, the monitor, the
// shutdown waiter, and the supervisor loop on this thread.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "camera/core/app_paths.h"
#include "camera/core/capture_environment.h"
#include "camera/core/ini_configuracion.h"
#include "camera/core/logger.h"
#include "camera/core/logger_setup.h"
#include "camera/platform/command_line.h"
#include "camera/platform/dynamic_library.h"
#include "camera/platform/environment.h"
#include "camera/platform/error_box.h"
#include "camera/platform/folders.h"
#include "camera/platform/process_exit.h"
#include "camera/platform/single_instance.h"
#include "camera/platform/system_info.h"
#include "camera/platform/threads.h"
#include "runtime/cnc/cnc_link.h"
#include "runtime/cnc_monitor.h"
#include "runtime/cncapi/cnc_api_startup.h"
#include "runtime/daemon_thread.h"
#include "runtime/runtime_lifecycle.h"
#include "runtime/view_module.h"
#include "runtime/windows_startup.h"
#if CAMARALUMO_CAMERA_VIEW
#include "camera/capture/ic4_runtime.h"
#endif

namespace camaralumo {
namespace {

constexpr const char* APP_MUTEX_NAME = "Arvent_CamaraLumo_Mutex";
constexpr int EXIT_ALREADY_RUNNING = 9;
constexpr int EXIT_BAD_ARGUMENTS = 2;
// The CNC API library is missing or incomplete: nothing of the runtime started.
constexpr int EXIT_NO_CNC_API = 1;

void _msg_error(const std::string& text, const std::string& title = "Arvent - Cámara Lumo") {
    platform::show_error_box(text, title);
}

// The --config path made absolute, or the exit code when the program must end here.
std::variant<std::filesystem::path, int> read_command_line(int argc, char** argv) {
    CLI::App app{"Runtime de Cámara Lumo", "CamaraLumo"};
    std::string config = path_to_utf8(config_path());
    app.add_option("--config", config, "Ruta de camera_config.ini")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    std::vector<std::string> args = platform::utf8_arguments(argc, argv);
    std::reverse(args.begin(), args.end());  // CLI11 takes a vector last-first
    try {
        app.parse(args);
    } catch (const CLI::ParseError& e) {
        app.exit(e);  // prints the usage, or the help when asked for
        return e.get_exit_code() == 0 ? 0 : EXIT_BAD_ARGUMENTS;
    }
    return std::filesystem::absolute(path_from_utf8(config)).lexically_normal();
}

void log_start_lines() {
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    std::string exe;
    try {
        exe = path_to_utf8(platform::executable_path());
    } catch (const std::exception&) {
    }
    logger().info("user={} cwd={} exe={}", platform::login_name(), cwd, exe);
    logger().info("SESSIONNAME={}", platform::get_environment_variable("SESSIONNAME").value_or(""));
    logger().info("Machine={}", platform::machine_name());
}

// Kept until the process ends: daemon threads may still use them.
std::atomic<CNCMonitor*> running_monitor{nullptr};
std::atomic<bool> console_interrupted{false};

int run_camara_lumo(int argc, char** argv) {
    // Before any library is loaded: no search of the working folder or PATH.
    platform::restrict_library_search();
    // The environment is set while this is the only thread.
    prepare_capture_environment();
    prepare_camera_window_environment();

    // 0. The CNC API library, whatever the link mode; no log exists yet, so the
    // reason goes to the error box.
    try {
        cncapi::load_cnc_api();
    } catch (const std::exception& e) {
        _msg_error(std::string("No se pudo iniciar CamaraLumo.\n\n") + e.what());
        return EXIT_NO_CNC_API;
    }
    // The camera SDK's producer and cache set-up must precede its loading; a
    // missing SDK is only remembered, and the other camera backends stay usable.
#if CAMARALUMO_CAMERA_VIEW
    _configure_ic4_runtime();
#endif

    // 1. Single instance.
    static platform::SingleInstanceMutex app_mutex;
    if (app_mutex.acquire(APP_MUTEX_NAME) == platform::SingleInstanceMutex::Result::AlreadyExists) {
        _msg_error(
            "La aplicación ya se está ejecutando.\n\n"
            "Cierra la instancia anterior antes de abrir otra.");
        return EXIT_ALREADY_RUNNING;
    }

    // 2. Command line.
    const auto parsed = read_command_line(argc, argv);
    if (const int* code = std::get_if<int>(&parsed)) return *code;
    const auto& cfg_path = std::get<std::filesystem::path>(parsed);

    // 3. Logger, recording every level until the configuration says otherwise.
    make_logger();
    log_start_lines();
#if !CAMARALUMO_CAMERA_VIEW
    // A build without OpenCV for its target: commands that need a
    // picture answer as without a camera.
    logger().warning("Compilado sin OpenCV: sin vista de cámara; las medidas responden 9999.");
#endif

    platform::on_console_interrupt([] {
        console_interrupted = true;
        if (CNCMonitor* monitor = running_monitor.load()) monitor->stop_all.set();
    });

    static RuntimeLifecycle lifecycle;
    bool lifecycle_reached = false;
    try {
        // 4. Configuration and its logging settings.
        const RuntimeConfig config = load_camera_cfg(cfg_path);
        configure_logger(config);

        // 5. Old logon autostart.
        try {
            disable_windows_autostart();
        } catch (const std::system_error& e) {
            logger().warning("No se pudo retirar el autoarranque antiguo: {}", e.what());
        }

        // 6. Switched off: nothing of the runtime starts.
        if (!config.flag("enabled")) {
            logger().info("Cámara Lumo deshabilitada; el Runtime no se inicia.");
            return 0;
        }

        // 7. Presence and shutdown events.
        lifecycle_reached = true;
        lifecycle.start();

        // 8. The monitor (it loads the configuration again).
        static std::unique_ptr<CNCMonitor> monitor;
        monitor = std::make_unique<CNCMonitor>(cfg_path, [](const CncLinkSettings& settings) {
            return std::make_unique<CncLink>(settings);
        });
        install_lazy_camera_view(*monitor, view_module_path());
        running_monitor = monitor.get();
        if (console_interrupted) monitor->stop_all.set();

        // 9. The host's shutdown signal stops the supervisor.
        static std::unique_ptr<DaemonThread> waiter;
        waiter = std::make_unique<DaemonThread>("TarselCameraShutdown", [m = monitor.get()] {
            lifecycle.wait_for_shutdown(m->stop_all);
        });

        // 10. Supervisor loop until the stop.
        monitor->run();
    } catch (const std::exception& e) {
        logger().exception(std::current_exception(),
                           "Fallo no recuperable al iniciar CamaraLumo: {}", e.what());
        _msg_error(std::string("No se pudo iniciar CamaraLumo.\n\n") + e.what());
    } catch (...) {
        logger().exception(std::current_exception(),
                           "Fallo no recuperable al iniciar CamaraLumo: {}", "fallo desconocido");
        _msg_error("No se pudo iniciar CamaraLumo.\n\nfallo desconocido");
    }
    if (console_interrupted) logger().info("Cierre solicitado por teclado.");

    // 12. The events go before the program ends, whatever happened.
    if (lifecycle_reached) lifecycle.close();
    app_mutex.release();
    return 0;
}

}  // namespace
}  // namespace camaralumo

int main(int argc, char** argv) {
    const int code = camaralumo::run_camara_lumo(argc, argv);
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    // Daemon threads still running (variable loop, camera, bridge reader) neither
    // delay the exit nor see objects being destroyed under them.
    camaralumo::platform::end_process_now(code);
}
