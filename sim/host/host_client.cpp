// Stand-in for the host cutting application: asks a running CamaraLumo runtime
// of this session to stop, as the host does when it closes.
//
//   host_client stop     exit 0 when the runtime was signalled, 1 when none runs
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "runtime/runtime_lifecycle.h"

int main(int argc, char** argv) {
    CLI::App app{"Cliente de la aplicación anfitriona de CamaraLumo", "host_client"};
    app.require_subcommand(1);
    bool stopped = false;
    app.add_subcommand("stop", "Pide al runtime en marcha que termine")->callback([&] {
        // Whatever goes wrong, the answer is a line and an exit code, never an abort.
        try {
            stopped = camaralumo::request_runtime_shutdown();
            std::puts(stopped ? "Runtime avisado para terminar." : "No hay runtime en marcha.");
        } catch (const std::exception& e) {
            std::fprintf(stderr, "No se pudo avisar al runtime: %s\n", e.what());
        }
    });
    std::vector<std::string> args(argv + 1, argv + argc);
    std::reverse(args.begin(), args.end());  // CLI11 takes a vector last-first
    try {
        app.parse(args);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }
    return stopped ? 0 : 1;
}
