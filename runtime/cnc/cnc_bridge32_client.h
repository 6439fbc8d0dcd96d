#pragma once
// CNCBridge32Client: owns the 32-bit bridge process CncBridgeX86 and talks to it
// in JSON lines over its standard input and output. One request, one answer line,
// in order; any failed exchange discards the child, and the next exchange starts
// a fresh one.
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "runtime/cncapi/bridge_lines.h"

namespace camaralumo {

namespace platform {
class ChildProcess;
}
class LineQueue;

class CNCBridge32Client {
  public:
    // Starts nothing. The time-out bounds the wait for the ready line and for each
    // answer; it is never below 1 second. `app_dir` is where the bridge and its
    // library are looked for; empty means the program folder.
    explicit CNCBridge32Client(std::string ini_path, double response_timeout_s = 5.0,
                               std::filesystem::path app_dir = {});
    // Discards a child still running (stop() is the orderly way).
    ~CNCBridge32Client();
    CNCBridge32Client(const CNCBridge32Client&) = delete;
    CNCBridge32Client& operator=(const CNCBridge32Client&) = delete;

    // Starts the child unless one is running and waits for its ready line.
    bool start();
    // One exchange; never fails itself: a failure gives {"ok": false, "error": text}.
    nlohmann::json request(const nlohmann::ordered_json& payload);

    bool connect();
    bool is_connected();
    // The variable's value; 0.0 when the answer has none. Throws CncBridgeError.
    double get(int var);
    // Throws CncBridgeError.
    void set(int var, double value);
    // The code's text, or "rc=" and the code.
    std::string rc_text(int rc);
    // Return codes; throw CncBridgeError when the answer is not ok.
    int reset();
    int start_render(int out_lines = 0, int contour = 0);
    int run();
    // The answer's rc whatever `ok` says, -1 without one.
    int load_job(const std::string& path);
    // Tells the child to quit, then makes sure it has ended; the client keeps no child.
    void stop();

    const std::string& ini_path() const { return ini_path_; }
    double response_timeout_s() const { return response_timeout_s_; }
    // The ready line of the current child.
    nlohmann::json ready_info() const;
    // The running child, null when there is none.
    std::shared_ptr<platform::ChildProcess> child() const;

  private:
    void discard_child();

    const std::string ini_path_;
    const double response_timeout_s_;
    const std::filesystem::path app_dir_;
    mutable std::recursive_mutex lock_;  // one start, exchange or stop at a time
    std::shared_ptr<platform::ChildProcess> proc_;
    // Each child has its own queue, so that a late line of a discarded child can
    // never be taken for an answer of the next one.
    std::shared_ptr<LineQueue> responses_;
    nlohmann::json ready_info_ = nlohmann::json::object();
};

}  // namespace camaralumo
