#pragma once
// The state of the simulated CNC control: user variables, the connection of each
// API session, the loaded job and a log of the job calls, with the requests that
// read and change it.
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace camaralumo::sim {

// One client connection; an API session must "connect" before it may act.
struct Session {
    bool connected = false;
};

class ControlState {
  public:
    static constexpr int kVariables = 6000;

    // `on_job_loaded` hears the path of each job loaded (the window title follows it).
    explicit ControlState(std::function<void(const std::string&)> on_job_loaded = {});

    // Answers one request: {"op": ..., ...} -> {"ok": bool, "rc": code, ...}.
    // Requests marked "macro": true act on variables without a connection, as the
    // control's own G-code macros do.
    nlohmann::json handle(Session& session, const nlohmann::json& request);

    // The job loaded when the control starts (not a call of the log).
    void set_initial_job(const std::string& path);

    // The main window title: "CNC V5.3 - " and the loaded job's path.
    std::string title() const;

  private:
    nlohmann::json variable_request(const std::string& op, const nlohmann::json& request);
    nlohmann::json job_request(const std::string& op, const nlohmann::json& request);

    mutable std::mutex mutex_;
    std::vector<double> variables_ = std::vector<double>(kVariables, 0.0);
    std::string job_;
    std::vector<std::string> calls_;
    std::function<void(const std::string&)> on_job_loaded_;
};

}  // namespace camaralumo::sim
