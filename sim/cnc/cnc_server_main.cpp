// CncServer: the simulated CNC control process. It holds the user variables, the
// API sessions' connections and the loaded job, serves them on a local socket,
// and shows a main window titled after the loaded job when a display exists.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "camera/platform/command_line.h"
#include "sim/cnc/control_client.h"
#include "sim/cnc/control_state.h"
#include "sim/cnc/control_window.h"
#include "sim/cnc/line_socket.h"

namespace {

using camaralumo::sim::ControlState;
using camaralumo::sim::LineSocket;
using nlohmann::json;

void serve(LineSocket socket, ControlState& state, const std::string& socket_path) {
    camaralumo::sim::Session session;
    try {
        while (const auto line = socket.read_line()) {
            json reply;
            try {
                const json request = json::parse(*line);
                if (request.value("op", "") == "shutdown") {
                    socket.write_line(json{{"ok", true}, {"rc", 0}}.dump());
                    camaralumo::sim::remove_socket_file(socket_path);
                    std::fflush(stdout);
                    std::_Exit(0);
                }
                reply = state.handle(session, request);
            } catch (const std::exception& e) {
                reply = json{{"ok", false}, {"rc", 9}, {"error", e.what()}};
            }
            socket.write_line(reply.dump(-1, ' ', false, json::error_handler_t::replace));
        }
    } catch (const std::exception&) {
        // the client went away; its session ends with it
    }
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Control CNC simulado: variables de usuario, conexion, trabajo cargado."};
    std::string socket_path;
    bool no_window = false;
    bool exit_with_stdin = false;
    std::string initial_job;
    app.add_option("--socket", socket_path,
                   "Donde atiende: ruta de socket local o tcp:PUERTO (o $CNCSIM_SOCKET)");
    app.add_flag("--no-window", no_window, "No muestra la ventana principal");
    app.add_option("--job", initial_job, "Trabajo ya cargado al arrancar (se ve en el titulo)");
    app.add_flag("--exit-with-stdin", exit_with_stdin,
                 "Termina cuando se cierra su entrada estandar (procesos de prueba)");
    // UTF-8 arguments on every system (a Windows argv is in the ANSI code page).
    try {
        const std::vector<std::string> args = camaralumo::platform::utf8_arguments(argc, argv);
        std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them so
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }
    socket_path = camaralumo::sim::control_socket_path(socket_path);

    camaralumo::sim::ControlWindow window;
    ControlState state(
        [&window](const std::string& job) { window.set_title("CNC V5.3 - " + job); });
    if (!initial_job.empty()) state.set_initial_job(initial_job);
    std::optional<camaralumo::sim::LineListener> listener;
    try {
        listener.emplace(camaralumo::sim::LineListener::listen_at(socket_path));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "CncServer: %s\n", e.what());
        return 1;
    }
    if (!no_window) window.open(state.title());
    socket_path = listener->address();
    if (exit_with_stdin) {
        std::thread([socket_path] {
            std::string ignored;
            while (std::getline(std::cin, ignored)) {
            }
            camaralumo::sim::remove_socket_file(socket_path);
            std::_Exit(0);
        }).detach();
    }
    std::printf("CncServer listo: %s\n", listener->address().c_str());
    std::fflush(stdout);

    for (;;) {
        try {
            std::thread(serve, listener->accept(), std::ref(state), socket_path).detach();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "CncServer: %s\n", e.what());
            return 1;
        }
    }
}
