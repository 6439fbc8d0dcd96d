// CncBridgeX86: the 32-bit bridge between the 64-bit runtime and the control's
// 32-bit API library (cncapi.dll), which a 64-bit process cannot load.
//
//   CncBridgeX86 --dll PATH --ini PATH
//
// It loads the library named by --dll (an absolute path), writes its ready
// line ({"ready": true, "dll": PATH}, or {"ready": false, "error": TEXT} naming
// the file and what is missing), then answers each request line of its
// standard input with one line on its standard output, in order, until "quit"
// or the end of its input. The runtime starts it and owns it.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "camera/platform/command_line.h"
#include "camera/platform/dynamic_library.h"
#include "camera/text/utf8_path.h"
#include "cnc_bridge_x86/bridge_service.h"
#include "runtime/cncapi/bridge_lines.h"
#include "runtime/cncapi/cncfuncs.h"

namespace {

using nlohmann::ordered_json;
using namespace camaralumo;

void emit(const ordered_json& message) {
    const std::string line = bridge_lines::to_line_lossy(message);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

int not_ready(const std::string& why) {
    emit(ordered_json{{"ready", false}, {"error", why}});
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Before any library is loaded: no search of the working folder or PATH.
    platform::restrict_library_search();
    std::ios::sync_with_stdio(false);

    CLI::App app{"Puente CNC x86: biblioteca CNC de 32 bits para el runtime (lineas JSON)."};
    std::string dll, ini;
    app.add_option("--dll", dll, "Ruta absoluta de la biblioteca CNC de 32 bits (cncapi.dll)");
    app.add_option("--ini", ini, "cnc.ini del control, para conectar");
    try {
        // UTF-8 arguments on every system (a Windows argv is in the ANSI code page).
        std::vector<std::string> args = platform::utf8_arguments(argc, argv);
        std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them so
        app.parse(reversed);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return not_ready(std::string("linea de ordenes no valida: ") + e.what());
    }

    if (dll.empty()) return not_ready("no se encontro la biblioteca CNC de 32 bits (cncapi.dll)");
    const std::filesystem::path file = path_from_utf8(dll);
    if (!file.has_root_directory())
        return not_ready("la biblioteca CNC debe darse por su ruta absoluta: " + dll);
    std::unique_ptr<cncapi::CncApi> api;
    try {
        api = std::make_unique<cncapi::CncApi>(platform::DynamicLibrary::load(file),
                                               cncapi::CncApi::Required::called_only);
    } catch (const platform::DynamicLibraryError& e) {
        return not_ready("no se pudo cargar la biblioteca CNC " + path_to_utf8(file) + ": " +
                         e.what());
    } catch (const std::exception& e) {
        return not_ready(e.what());  // names the library and each missing function
    }
    emit(ordered_json{{"ready", true}, {"dll", path_to_utf8(file)}});

    bridge::BridgeService service(bridge::calls_of(*api), ini, [](double seconds) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    });
    for (std::string line; std::getline(std::cin, line);) {
        const bridge::BridgeService::Reply reply = service.answer(line);
        emit(reply.answer);
        if (reply.quit) return 0;
    }
    return 0;
}
