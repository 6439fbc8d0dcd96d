#include "runtime/cnc/cnc_bridge32_client.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>
#include <utility>

#include "camera/core/app_paths.h"
#include "camera/core/logger.h"
#include "camera/platform/child_process.h"
#include "camera/platform/threads.h"
#include "camera/text/ascii_text.h"
#include "camera/text/utf8.h"
#include "runtime/cnc/bridge_location.h"
#include "runtime/cnc/line_queue.h"

namespace camaralumo {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using namespace bridge_lines;

constexpr double kStopWaitS = 1.0;
constexpr double kTerminateWaitS = 1.0;

json failure(const std::string& text) {
    return json{{"ok", false}, {"error", text}};
}

// The reader of one child: every output line, with its line end, goes to that
// child's queue until end of stream. A read failure ends it silently.
void read_bridge_output(std::shared_ptr<platform::ChildProcess> proc,
                        std::shared_ptr<LineQueue> queue) {
    platform::set_current_thread_name("CncBridgeX86Reader");
    std::string pending;
    char buffer[4096];
    try {
        for (;;) {
            const size_t n = proc->read_output(buffer, sizeof buffer);
            if (n == 0) break;
            pending.append(buffer, n);
            size_t begin = 0;
            for (size_t nl; (nl = pending.find('\n', begin)) != std::string::npos; begin = nl + 1)
                queue->push(pending.substr(begin, nl + 1 - begin));
            pending.erase(0, begin);
        }
        if (!pending.empty()) queue->push(std::move(pending));
    } catch (...) {
    }
}

}  // namespace

CNCBridge32Client::CNCBridge32Client(std::string ini_path, double response_timeout_s,
                                     std::filesystem::path app_dir)
    : ini_path_(std::move(ini_path)),
      response_timeout_s_(std::max(1.0, response_timeout_s)),
      app_dir_(app_dir.empty() ? camaralumo::app_dir() : std::move(app_dir)) {}

CNCBridge32Client::~CNCBridge32Client() {
    std::lock_guard lock(lock_);
    discard_child();
}

json CNCBridge32Client::ready_info() const {
    std::lock_guard lock(lock_);
    return ready_info_;
}

std::shared_ptr<platform::ChildProcess> CNCBridge32Client::child() const {
    std::lock_guard lock(lock_);
    return proc_;
}

void CNCBridge32Client::discard_child() {
    // The reference goes first, so that the client has no child whatever happens next.
    const std::shared_ptr<platform::ChildProcess> proc = std::exchange(proc_, nullptr);
    responses_.reset();
    if (!proc || proc->exit_code()) return;
    proc->terminate();
    if (!proc->wait_for_exit(kTerminateWaitS)) {
        proc->kill();
        proc->wait_for_exit(kTerminateWaitS);
    }
}

bool CNCBridge32Client::start() {
    std::lock_guard lock(lock_);
    if (proc_ && !proc_->exit_code()) return true;
    discard_child();  // one that has ended

    const auto argv = bridge_command_line(app_dir_, ini_path_);
    if (!argv) return false;
    try {
        auto queue = std::make_shared<LineQueue>();
        proc_ = platform::ChildProcess::spawn(*argv);
        responses_ = queue;
        std::thread(read_bridge_output, proc_, queue).detach();

        const auto line = queue->pop_for(response_timeout_s_);
        if (!line) {
            discard_child();
            logger().error("CncBridgeX86 no respondio al inicio en {:.1f} s.", response_timeout_s_);
            return false;
        }
        ready_info_ = parse_line(*line);
        if (!truthy(ready_info_, "ready")) {
            std::string why = text_field(ready_info_, "error");
            if (why.empty()) why = ready_info_.dump();
            logger().error("Puente CNC x86 no listo: {}", why);
            discard_child();
            return false;
        }
        logger().info("Puente CNC x86 listo: dll={}", text_field(ready_info_, "dll"));
        return true;
    } catch (const std::exception& e) {
        logger().exception(std::current_exception(), "No se pudo iniciar puente CNC x86: {}",
                           e.what());
        discard_child();
        return false;
    }
}

json CNCBridge32Client::request(const ordered_json& payload) {
    // Serialised before the child is touched: a payload that is not valid text
    // fails alone and does not cost a healthy bridge.
    std::string line;
    try {
        line = to_line(payload);
    } catch (const json::exception& e) {
        return failure(std::string("solicitud no valida: ") + e.what());
    }

    std::lock_guard lock(lock_);
    if (!start()) return failure("Puente CNC x86 no disponible");
    try {
        proc_->write_input(line);
        const auto answer = responses_->pop_for(response_timeout_s_);
        if (!answer) {
            discard_child();
            return failure(
                format_message("Puente CNC x86 sin respuesta en {:.1f} s", response_timeout_s_));
        }
        return parse_line(*answer);
    } catch (const std::exception& e) {
        discard_child();
        return failure(e.what());
    }
}

bool CNCBridge32Client::connect() {
    if (is_connected()) {
        logger().info("Puente CNC x86: conexion existente reutilizada.");
        return true;
    }
    const json r = request(connect_request(ini_path_));
    if (!truthy(r, "ok")) {
        std::string why = text_field(r, "text");
        if (why.empty()) why = text_field(r, "error");
        if (why.empty()) why = r.dump();
        logger().error("Puente CNC x86 no conecto: {}", why);
        return false;
    }
    std::string status = text_field(r, "text");
    logger().info("Puente CNC x86 conectado: {}", status.empty() ? r.dump() : status);
    return true;
}

bool CNCBridge32Client::is_connected() {
    const json r = request(is_connected_request());
    return truthy(r, "ok") && truthy(r, "connected");
}

double CNCBridge32Client::get(int var) {
    const json r = request(get_request(var));
    if (!truthy(r, "ok")) throw CncBridgeError(failure_text(r));
    return number_field(r, "value", 0.0);
}

void CNCBridge32Client::set(int var, double value) {
    const json r = request(set_request(var, value));
    if (!truthy(r, "ok")) throw CncBridgeError(failure_text(r));
}

std::string CNCBridge32Client::rc_text(int rc) {
    const json r = request(rc_text_request(rc));
    const std::string text = truthy(r, "ok") ? text_field(r, "text") : std::string();
    return text.empty() ? "rc=" + std::to_string(rc) : text;
}

int CNCBridge32Client::reset() {
    const json r = request(reset_request());
    if (!truthy(r, "ok")) throw CncBridgeError(failure_text(r));
    return int_field(r, "rc", 0);
}

int CNCBridge32Client::load_job(const std::string& path) {
    const json r = request(load_job_request(path));
    return int_field(r, "rc", -1);
}

int CNCBridge32Client::start_render(int out_lines, int contour) {
    const json r = request(start_render_request(out_lines, contour));
    if (!truthy(r, "ok")) throw CncBridgeError(failure_text(r));
    return int_field(r, "rc", 0);
}

int CNCBridge32Client::run() {
    const json r = request(run_request());
    if (!truthy(r, "ok")) throw CncBridgeError(failure_text(r));
    return int_field(r, "rc", 0);
}

void CNCBridge32Client::stop() {
    std::lock_guard lock(lock_);
    std::shared_ptr<platform::ChildProcess> proc = proc_;
    std::shared_ptr<LineQueue> responses = responses_;
    if (!proc) return;
    try {
        if (!proc->exit_code() && proc->input_open()) {
            proc->write_input(to_line(quit_request()));
            responses->pop_for(kStopWaitS);  // any answer; it is not read
            if (!proc->wait_for_exit(kStopWaitS))
                throw CncBridgeError("CncBridgeX86 no termino tras quit");
        }
    } catch (const std::exception&) {
        // discard_child() below asks it to terminate
    }
    discard_child();
}

}  // namespace camaralumo
