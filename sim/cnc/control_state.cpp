#include "sim/cnc/control_state.h"

#include <filesystem>
#include <system_error>

#include "runtime/cncapi/cncenums.h"

namespace camaralumo::sim {

namespace {

using nlohmann::json;
using namespace camaralumo::cncapi;

json answer(int rc, const std::string& error = {}) {
    json r{{"ok", rc == CNC_RC_OK}, {"rc", rc}};
    if (!error.empty()) r["error"] = error;
    return r;
}

}  // namespace

ControlState::ControlState(std::function<void(const std::string&)> on_job_loaded)
    : on_job_loaded_(std::move(on_job_loaded)) {}

void ControlState::set_initial_job(const std::string& path) {
    std::lock_guard lock(mutex_);
    job_ = path;
}

std::string ControlState::title() const {
    std::lock_guard lock(mutex_);
    return "CNC V5.3 - " + job_;
}

json ControlState::handle(Session& session, const json& request) {
    const std::string op = request.value("op", "");
    if (request.value("overlap", false)) {
        std::lock_guard lock(mutex_);
        calls_.push_back("overlap " + op);
    }
    if (op == "connect") {
        session.connected = true;
        std::lock_guard lock(mutex_);
        calls_.push_back("connect " + request.value("ini", ""));
        return answer(CNC_RC_OK);
    }
    if (op == "disconnect") {
        session.connected = false;
        std::lock_guard lock(mutex_);
        calls_.push_back("disconnect");
        return answer(CNC_RC_OK);
    }
    if (op == "is_connected")
        return json{{"ok", true}, {"rc", 0}, {"connected", session.connected}};
    if (op == "state") {
        std::lock_guard lock(mutex_);
        return json{{"ok", true},
                    {"rc", 0},
                    {"job", job_},
                    {"calls", calls_},
                    {"title", "CNC V5.3 - " + job_}};
    }
    const bool macro = request.value("macro", false);
    if (!session.connected && !macro)
        return answer(CNC_RC_ERR_NOT_CONNECTED, "no conectado a CncServer");
    if (op == "get" || op == "set") return variable_request(op, request);
    if (op == "reset" || op == "load_job" || op == "start_render" || op == "run")
        return job_request(op, request);
    return answer(CNC_RC_ERR_PAR, "orden desconocida: " + op);
}

json ControlState::variable_request(const std::string& op, const json& request) {
    const int var = request.value("var", -1);
    if (var < 0 || var >= kVariables)
        return answer(CNC_RC_ERR_PAR, "variable fuera de rango: " + std::to_string(var));
    std::lock_guard lock(mutex_);
    double& slot = variables_[static_cast<size_t>(var)];
    if (op == "set") slot = request.value("value", 0.0);
    json r = answer(CNC_RC_OK);
    r["value"] = slot;
    return r;
}

namespace {

// Paths arrive as UTF-8 (a narrow call may pass other bytes, which name no file here).
bool is_job_file(const std::string& path) {
    if (path.empty()) return false;
    try {
        std::error_code ec;
        return std::filesystem::is_regular_file(
            std::filesystem::path(std::u8string(path.begin(), path.end())), ec);
    } catch (const std::exception&) {
        return false;  // not UTF-8
    }
}

}  // namespace

json ControlState::job_request(const std::string& op, const json& request) {
    std::string loaded;
    json r;
    {
        std::lock_guard lock(mutex_);
        if (op == "reset") {
            calls_.push_back("reset");
            return answer(CNC_RC_OK);
        }
        if (op == "load_job") {
            const std::string path = request.value("path", "");
            const std::string via = request.value("via", "");
            calls_.push_back("load_job " + via + " " + path);
            if (!is_job_file(path))
                return answer(CNC_RC_ERR_FILEOPEN, "no se pudo abrir el trabajo: " + path);
            job_ = loaded = path;
            r = answer(CNC_RC_OK);
        } else if (job_.empty()) {
            calls_.push_back(op);
            return answer(CNC_RC_ERR_STATE, "no hay trabajo cargado");
        } else if (op == "start_render") {
            calls_.push_back("start_render " + std::to_string(request.value("out_lines", 0)) + " " +
                             std::to_string(request.value("contour", 0)));
            return answer(CNC_RC_OK);
        } else {
            calls_.push_back("run");
            return answer(CNC_RC_OK);
        }
    }
    if (on_job_loaded_) on_job_loaded_(loaded);
    return r;
}

}  // namespace camaralumo::sim
