#include "cnc_bridge_x86/bridge_service.h"

#include <cmath>
#include <exception>
#include <utility>

#include "camera/platform/system_names.h"
#include "runtime/cncapi/bridge_lines.h"
#include "runtime/cncapi/cncenums.h"
#include "runtime/cncapi/cncfuncs.h"

namespace camaralumo::bridge {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using namespace bridge_lines;

// How long a connect waits for the library to report the connection, and how
// often it asks: the control needs a moment after CncConnectServer.
constexpr double kConnectWaitS = 1.0;
constexpr double kConnectPollS = 0.05;

ordered_json failure(const std::string& text) {
    return ordered_json{{"ok", false}, {"error", text}};
}

// A code as the log shows it: its name, else the number.
std::string code_text(int rc) {
    if (const auto name = cncapi::cnc_rc_name(rc)) return std::string(*name);
    return "codigo: " + std::to_string(rc);
}

bool has(const json& request, const char* key) {
    const auto it = request.find(key);
    return it != request.end() && !it->is_null();
}

int required_int(const json& request, const char* key) {
    if (!has(request, key)) throw CncBridgeError(std::string("falta '") + key + "'");
    return int_field(request, key, 0);
}

double required_number(const json& request, const char* key) {
    if (!has(request, key)) throw CncBridgeError(std::string("falta '") + key + "'");
    return number_field(request, key, 0.0);
}

ordered_json with_rc(int rc) {
    return ordered_json{{"ok", true}, {"rc", rc}};
}

}  // namespace

CncCalls calls_of(const cncapi::CncApi& api) {
    CncCalls c;
    c.connect_server = [&api](const std::string& ini) { return api.CncConnectServer(ini); };
    c.is_server_connected = [&api] { return api.CncIsServerConnected(); };
    c.get_variable = [&api](int var) { return api.CncGetVariable(var); };
    c.set_variable = [&api](int var, double value) { api.CncSetVariable(var, value); };
    c.rc_text = [&api](int rc) { return api.CncGetRCText(rc); };
    c.load_job_w = [&api](const std::string& path) { return api.CncLoadJobW(path); };
    c.load_job_a = [&api](const std::string& path) { return api.CncLoadJobA(path); };
    c.reset = [&api] { return api.CncReset(); };
    c.start_render = [&api](int out_lines, int contour) {
        return api.CncStartRenderGraph(out_lines, contour);
    };
    c.run = [&api] { return api.CncRunOrResumeJob(); };
    return c;
}

BridgeService::BridgeService(CncCalls calls, std::string ini, std::function<void(double)> pause)
    : calls_(std::move(calls)), ini_(std::move(ini)), pause_(std::move(pause)) {}

ordered_json BridgeService::connect(const json& request) {
    const std::string ini = has(request, "ini") ? text_field(request, "ini") : ini_;
    const int rc = calls_.connect_server(ini);
    bool connected = calls_.is_server_connected() != 0;
    for (double waited = 0.0; !connected && waited < kConnectWaitS; waited += kConnectPollS) {
        pause_(kConnectPollS);
        connected = calls_.is_server_connected() != 0;
    }
    const std::string call = "CncConnectServer => " + code_text(rc);
    if (!connected) {
        const std::string text = "CncServer no conectado (" + call + ")";
        return ordered_json{{"ok", false}, {"rc", rc}, {"text", text}, {"error", text}};
    }
    return ordered_json{
        {"ok", true}, {"rc", rc}, {"text", "Conectado a CncServer con " + ini + " (" + call + ")"}};
}

ordered_json BridgeService::load_job(const json& request) {
    const std::string path = text_field(request, "path");
    if (path.empty()) return failure("falta la ruta del trabajo");
    int rc;
    try {
        rc = calls_.load_job_w(path);
    } catch (const std::exception&) {
        rc = calls_.load_job_a(path);  // a path the wide call cannot take: its bytes as they are
    }
    return ordered_json{{"ok", rc == cncapi::CNC_RC_OK}, {"rc", rc}};
}

BridgeService::Reply BridgeService::answer(std::string_view line) {
    json request;
    try {
        request = parse_line(line);
    } catch (const std::exception& e) {
        return {failure(std::string("peticion no valida: ") + e.what())};
    }
    const std::string cmd = text_field(request, "cmd");
    try {
        if (cmd == "quit") return {ordered_json{{"ok", true}}, true};
        if (cmd == "connect") return {connect(request)};
        if (cmd == "is_connected")
            return {ordered_json{{"ok", true}, {"connected", calls_.is_server_connected() != 0}}};
        if (cmd == "get") {
            const double value = calls_.get_variable(required_int(request, "var"));
            // JSON has no NaN or infinity; such a variable reads as no value.
            if (!std::isfinite(value)) return {ordered_json{{"ok", true}, {"value", nullptr}}};
            return {ordered_json{{"ok", true}, {"value", value}}};
        }
        if (cmd == "set") {
            const int var = required_int(request, "var");
            calls_.set_variable(var, required_number(request, "value"));
            return {ordered_json{{"ok", true}}};
        }
        if (cmd == "rc_text") {
            const auto text = calls_.rc_text(required_int(request, "rc"));
            return {ordered_json{
                {"ok", true},
                {"text", text ? platform::narrow_system_text_to_utf8(*text) : std::string()}}};
        }
        if (cmd == "reset") return {with_rc(calls_.reset())};
        if (cmd == "load_job") return {load_job(request)};
        if (cmd == "start_render")
            return {with_rc(calls_.start_render(int_field(request, "out_lines", 0),
                                                int_field(request, "contour", 0)))};
        if (cmd == "run") return {with_rc(calls_.run())};
    } catch (const std::exception& e) {
        return {failure(cmd + ": " + e.what())};
    }
    if (cmd.empty()) return {failure("peticion sin 'cmd'")};
    return {failure("orden desconocida: " + cmd)};
}

}  // namespace camaralumo::bridge
