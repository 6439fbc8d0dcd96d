// cnc_macro: sets, reads and waits for CNC user variables of the simulated
// control, as the machine's G-code macros do. Exit codes: 0 done, 1 time-out,
// 2 error.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "sim/cnc/control_client.h"

namespace {

using nlohmann::json;

json call_checked(camaralumo::sim::ControlClient& control, const json& request) {
    const json r = control.call(request);
    if (!r.value("ok", false)) throw std::runtime_error(r.value("error", r.dump()));
    return r;
}

double get(camaralumo::sim::ControlClient& control, int var) {
    return call_checked(control, {{"op", "get"}, {"var", var}, {"macro", true}})
        .value("value", 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Cliente de macros del control CNC simulado."};
    app.require_subcommand(1);
    std::string socket_path;
    app.add_option("--socket", socket_path, "Socket del control simulado")
        ->envname("CNCSIM_SOCKET");
    int var = 0;
    double value = 0.0;
    double timeout_s = 10.0;
    int interval_ms = 50;

    auto* set_cmd = app.add_subcommand("set", "Escribe una variable");
    set_cmd->add_option("var", var)->required()->check(CLI::Range(0, 5999));
    set_cmd->add_option("value", value)->required();
    auto* get_cmd = app.add_subcommand("get", "Lee una variable");
    get_cmd->add_option("var", var)->required()->check(CLI::Range(0, 5999));
    auto* wait_cmd = app.add_subcommand("wait", "Espera a que una variable vuelva a un valor");
    wait_cmd->add_option("var", var)->required()->check(CLI::Range(0, 5999));
    wait_cmd->add_option("value", value)->required();
    wait_cmd->add_option("--timeout", timeout_s, "Segundos de espera")->check(CLI::PositiveNumber);
    wait_cmd->add_option("--interval-ms", interval_ms, "Periodo de lectura")
        ->check(CLI::Range(1, 10000));
    auto* state_cmd = app.add_subcommand("state", "Muestra trabajo cargado y llamadas registradas");
    auto* shutdown_cmd = app.add_subcommand("shutdown", "Termina el control simulado");
    CLI11_PARSE(app, argc, argv);

    try {
        camaralumo::sim::ControlClient control(camaralumo::sim::control_socket_path(socket_path));
        if (*set_cmd) {
            call_checked(control, {{"op", "set"}, {"var", var}, {"value", value}, {"macro", true}});
        } else if (*get_cmd) {
            std::printf("%.17g\n", get(control, var));
        } else if (*wait_cmd) {
            const auto deadline = std::chrono::steady_clock::now() +
                                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(timeout_s));
            while (get(control, var) != value) {
                if (std::chrono::steady_clock::now() >= deadline) {
                    std::fprintf(stderr, "tiempo agotado esperando #%d = %g\n", var, value);
                    return 1;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms));
            }
        } else if (*state_cmd) {
            std::printf("%s\n", control.call({{"op", "state"}})
                                    .dump(2, ' ', false, json::error_handler_t::replace)
                                    .c_str());
        } else if (*shutdown_cmd) {
            control.call({{"op", "shutdown"}});
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cnc_macro: %s\n", e.what());
        return 2;
    }
    return 0;
}
