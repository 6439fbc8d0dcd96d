#include "configurator/configurator_start.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <exception>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "camera/core/app_paths.h"
#include "camera/core/ini_configuracion.h"
#include "camera/platform/command_line.h"
#include "camera/platform/system_names.h"
#include "configurator/camera_config_model.h"

namespace camaralumo {
namespace {

constexpr int EXIT_BAD_ARGUMENTS = 2;

}  // namespace

std::filesystem::path default_configurator_path(const std::filesystem::path& program_dir) {
    const std::filesystem::path above = program_dir.parent_path();
    std::error_code ec;
    if (std::filesystem::is_regular_file(above / platform::executable_file_name("CamaraLumo"), ec))
        return above / "camera_config.ini";
    return program_dir / "camera_config.ini";
}

std::filesystem::path default_configurator_path() {
    return default_configurator_path(app_dir());
}

int run_self_test(const std::filesystem::path& path) {
    try {
        const FieldValues values = validate_values(read_raw_values(path));
        const RuntimeConfig base = load_camera_cfg(path);
        const RuntimeConfig preview = build_runtime_config(base, values);
        for (const char* key : {"hc_dp", "backend", "cross_color", "v_inicio_camara"})
            if (!preview.contains(key)) return 2;
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}

int configurator_main(int argc, char** argv, const WindowRunner& run_window) {
    CLI::App app{"Configurador de Cámara Lumo", "CamaraLumoConfig"};
    app.set_help_flag();  // only the two options below are arguments of this program
    std::string config;
    bool self_test = false;
    app.add_option("--config", config, "Ruta de camera_config.ini")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_flag("--self-test", self_test, "Comprueba la configuración sin abrir la ventana");
    std::vector<std::string> args = platform::utf8_arguments(argc, argv);
    std::reverse(args.begin(), args.end());  // CLI11 takes a vector last-first
    try {
        app.parse(args);
    } catch (const CLI::ParseError& e) {
        std::cerr << e.what() << "\n\n" << app.help();
        return EXIT_BAD_ARGUMENTS;
    }
    const std::filesystem::path path =
        config.empty() ? default_configurator_path() : absolute_normal(path_from_utf8(config));
    if (self_test) return run_self_test(path);
    return run_window(path);
}

}  // namespace camaralumo
