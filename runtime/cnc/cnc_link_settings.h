#pragma once
// What the CNC link is built from: the link mode, the control's INI and the
// bridge's time-out as the runtime's configuration gives them.
#include <filesystem>
#include <string>
#include <string_view>

namespace camaralumo {

namespace cncapi {
class CncApi;
}

// The configured cnc_connection_mode as "bridge32" or "connect": trimmed and
// lower-cased; "attach" and unknown values become "bridge32" with a warning.
std::string normalizar_modo_conexion_cnc(std::string_view configured);

struct CncLinkSettings {
    std::string modo = "bridge32";  // already normalised
    std::string path_cnc_ini;
    double bridge_timeout_s = 5.0;
    // The API library for "connect"; null means the one loaded at start-up.
    const cncapi::CncApi* api = nullptr;
    // Where the bridge is looked for; empty means the program folder.
    std::filesystem::path bridge_app_dir;
    // Pause between CncConnectServer and asking whether it worked.
    double connect_settle_s = 1.0;
};

}  // namespace camaralumo
