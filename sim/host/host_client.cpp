// Stand-in for the host cutting application: asks a running CamaraLumo runtime
// of this session to stop, as the host does when it closes, and asks it for
// QR scans through the request and result files beside its configuration.
//
//   host_client stop                 exit 0 when the runtime was signalled, 1 when none runs
//   host_client qr scan   --config INI --token T [--timeout S]
//                                    prints the new result for T; exit 0 "detected",
//                                    3 "error", 1 when none came within S seconds
//   host_client qr cancel --config INI [--token T]
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "runtime/runtime_lifecycle.h"
#include "sim/host/qr_exchange.h"

namespace {

int scan(const std::filesystem::path& config, const std::string& token, double timeout_s) {
    const auto folder = std::filesystem::absolute(config).parent_path();
    const std::string before = camaralumo::host::read_qr_result(folder);
    camaralumo::host::write_qr_request(folder, "scan", token);
    const auto result = camaralumo::host::wait_for_qr_result(folder, token, before, timeout_s);
    if (!result) {
        std::puts("Sin resultado QR.");
        return 1;
    }
    std::puts(result->c_str());
    return nlohmann::json::parse(*result).value("state", "") == "detected" ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Cliente de la aplicación anfitriona de CamaraLumo", "host_client"};
    app.require_subcommand(1);
    int code = 0;
    app.add_subcommand("stop", "Pide al runtime en marcha que termine")->callback([&] {
        // Whatever goes wrong, the answer is a line and an exit code, never an abort.
        try {
            const bool stopped = camaralumo::request_runtime_shutdown();
            std::puts(stopped ? "Runtime avisado para terminar." : "No hay runtime en marcha.");
            code = stopped ? 0 : 1;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "No se pudo avisar al runtime: %s\n", e.what());
            code = 1;
        }
    });

    std::filesystem::path config;
    std::string token;
    double timeout_s = 10.0;
    auto* qr = app.add_subcommand("qr", "Lectura QR por el archivo de solicitud");
    qr->require_subcommand(1);
    auto* qr_scan = qr->add_subcommand("scan", "Pide una lectura y espera su resultado");
    qr_scan->add_option("--config", config, "camera_config.ini del runtime")->required();
    qr_scan->add_option("--token", token, "identificador de la solicitud")->required();
    qr_scan->add_option("--timeout", timeout_s, "espera máxima en segundos");
    qr_scan->callback([&] { code = scan(config, token, timeout_s); });
    auto* qr_cancel = qr->add_subcommand("cancel", "Retira la solicitud");
    qr_cancel->add_option("--config", config, "camera_config.ini del runtime")->required();
    qr_cancel->add_option("--token", token, "identificador de la solicitud");
    qr_cancel->callback([&] {
        camaralumo::host::write_qr_request(std::filesystem::absolute(config).parent_path(),
                                           "cancel", token);
    });

    std::vector<std::string> args(argv + 1, argv + argc);
    std::reverse(args.begin(), args.end());  // CLI11 takes a vector last-first
    try {
        app.parse(args);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "host_client: %s\n", e.what());
        return 2;
    }
    return code;
}
