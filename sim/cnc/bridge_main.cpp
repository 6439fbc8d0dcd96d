// CncBridgeX86: the simulated 32-bit bridge. It speaks the bridge's JSON-lines
// protocol on its standard input and output and forwards the CNC requests to the
// simulated control process. Switches (each also an environment variable, as the
// runtime starts the bridge with a fixed command line) inject the failures that
// the runtime must survive.
#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "camera/platform/command_line.h"
#include "runtime/cncapi/cncenums.h"
#include "sim/cnc/control_client.h"

namespace {

using nlohmann::json;
using namespace camaralumo::cncapi;

struct Faults {
    std::string not_ready;  // "-": not ready without an error text
    bool no_ready_line = false;
    int delay_ms = 0;
    int hang_after = -1;
    int garbage_after = -1;
    int exit_after = -1;
    bool ignore_quit = false;
};

void emit(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class Bridge {
  public:
    Bridge(std::string socket_path, std::string ini)
        : socket_path_(std::move(socket_path)), ini_(std::move(ini)) {}

    // The answer line to one request.
    std::string answer(const json& request) {
        const std::string cmd = request.value("cmd", "");
        if (cmd == "rc_text") return rc_text(request.value("rc", 0));
        if (cmd == "is_connected") {
            json r = forward({{"op", "is_connected"}});
            return json{{"ok", true}, {"connected", r.value("connected", false)}}.dump();
        }
        if (cmd == "connect") {
            const std::string ini = request.value("ini", ini_);
            json r = forward({{"op", "connect"}, {"ini", ini}});
            if (r.value("ok", false)) r["text"] = "Conectado a CncServer (simulado) con " + ini;
            return r.dump();
        }
        if (cmd == "get" || cmd == "set") {
            json fwd{{"op", cmd}, {"var", request.at("var")}};
            if (cmd == "set") fwd["value"] = request.at("value");
            json r = forward(fwd);
            if (cmd == "set") r.erase("value");
            return r.dump();
        }
        if (cmd == "load_job") {
            const std::string path = request.value("path", "");
            if (path.empty())
                return json{{"ok", false}, {"error", "falta la ruta del trabajo"}}.dump();
            return forward({{"op", "load_job"}, {"path", path}, {"via", "bridge"}}).dump();
        }
        if (cmd == "start_render") {
            return forward({{"op", "start_render"},
                            {"out_lines", request.value("out_lines", 0)},
                            {"contour", request.value("contour", 0)}})
                .dump();
        }
        if (cmd == "reset" || cmd == "run") return forward({{"op", cmd}}).dump();
        return json{{"ok", false}, {"error", "orden desconocida: " + cmd}}.dump();
    }

  private:
    json forward(const json& request) {
        try {
            if (!control_)
                control_ = std::make_unique<camaralumo::sim::ControlClient>(socket_path_);
            return control_->call(request);
        } catch (const std::exception& e) {
            control_.reset();  // a new session next time; it is not connected
            return json{{"ok", false},
                        {"rc", CNC_RC_ERR_SERVER_NOT_RUNNING},
                        {"connected", false},
                        {"error", std::string("CncServer no esta en ejecucion: ") + e.what()}};
        }
    }

    static std::string rc_text(int rc) {
        if (const auto name = cnc_rc_name(rc)) return json{{"ok", true}, {"text", *name}}.dump();
        // Code 26 answers bytes that are not UTF-8, as a library in another code page would.
        if (rc == 26)
            return "{\"ok\": true, \"text\": \"c\xf3"
                   "digo 26\"}";
        return json{{"ok", true}, {"text", ""}}.dump();
    }

    std::string socket_path_;
    std::string ini_;
    std::unique_ptr<camaralumo::sim::ControlClient> control_;
};

// Reads and drops input until it ends; the bridge stays silent meanwhile.
int drain_input() {
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    CLI::App app{"Puente CNC x86 simulado (protocolo de lineas JSON)."};
    std::string dll, ini, socket_path, journal_path;
    Faults faults;
    app.add_option("--dll", dll, "Biblioteca CNC que cargaria el puente");
    app.add_option("--ini", ini, "cnc.ini de la conexion");
    app.add_option("--socket", socket_path, "Socket del control simulado")
        ->envname("CNCSIM_SOCKET");
    app.add_option("--journal", journal_path, "Anota la linea de ordenes y cada peticion recibida")
        ->envname("CNCSIM_BRIDGE_JOURNAL");
    app.add_option("--not-ready", faults.not_ready,
                   "Responde ready=false con este error ('-': sin error)")
        ->envname("CNCSIM_BRIDGE_NOT_READY");
    app.add_flag("--no-ready-line", faults.no_ready_line, "No escribe la linea de arranque")
        ->envname("CNCSIM_BRIDGE_NO_READY_LINE");
    app.add_option("--delay-ms", faults.delay_ms, "Retrasa cada respuesta")
        ->envname("CNCSIM_BRIDGE_DELAY_MS");
    app.add_option("--hang-after", faults.hang_after, "Deja de responder tras N peticiones")
        ->envname("CNCSIM_BRIDGE_HANG_AFTER");
    app.add_option("--garbage-after", faults.garbage_after, "Responde basura a la peticion N+1")
        ->envname("CNCSIM_BRIDGE_GARBAGE_AFTER");
    app.add_option("--exit-after", faults.exit_after,
                   "Termina sin responder tras N peticiones (0: al inicio)")
        ->envname("CNCSIM_BRIDGE_EXIT_AFTER");
    app.add_flag("--ignore-quit", faults.ignore_quit, "Responde a quit pero sigue en marcha")
        ->envname("CNCSIM_BRIDGE_IGNORE_QUIT");
    // UTF-8 arguments on every system (a Windows argv is in the ANSI code page).
    const std::vector<std::string> args = camaralumo::platform::utf8_arguments(argc, argv);
    try {
        std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them so
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }

    std::ofstream journal;
    if (!journal_path.empty()) {
        journal.open(journal_path, std::ios::app | std::ios::binary);  // "\n" on every system
#ifdef _WIN32
        const int pid = ::_getpid();
#else
        const int pid = ::getpid();
#endif
        journal << "pid " << pid << " argv " << json(args).dump() << "\n" << std::flush;
    }

    if (faults.exit_after == 0) return 3;
    if (faults.no_ready_line) return drain_input();
    std::error_code ec;
    if (!faults.not_ready.empty() ||
        (!dll.empty() && !std::filesystem::exists(
                             std::filesystem::path(std::u8string(dll.begin(), dll.end())), ec))) {
        json ready{{"ready", false}};
        if (faults.not_ready != "-")
            ready["error"] =
                faults.not_ready.empty() ? "No se pudo cargar " + dll : faults.not_ready;
        emit(ready.dump());
        return drain_input();
    }
    emit(json{{"ready", true}, {"dll", dll.empty() ? "(simulada)" : dll}}.dump());

    Bridge bridge(camaralumo::sim::control_socket_path(socket_path), ini);
    int served = 0;
    for (std::string line; std::getline(std::cin, line); ++served) {
        if (journal.is_open()) journal << line << "\n" << std::flush;
        if (faults.hang_after >= 0 && served >= faults.hang_after) return drain_input();
        if (faults.exit_after > 0 && served >= faults.exit_after) return 3;
        if (faults.delay_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(faults.delay_ms));
        if (served == faults.garbage_after) {
            emit("esto no es JSON");
            continue;
        }
        json request;
        try {
            request = json::parse(line);
        } catch (const std::exception& e) {
            emit(json{{"ok", false}, {"error", std::string("peticion no valida: ") + e.what()}}
                     .dump());
            continue;
        }
        if (request.value("cmd", "") == "quit") {
            emit(json{{"ok", true}}.dump());
            if (faults.ignore_quit) continue;
            return 0;
        }
        try {
            emit(bridge.answer(request));
        } catch (const std::exception& e) {
            emit(json{{"ok", false}, {"error", e.what()}}.dump());
        }
    }
    return 0;
}
