#include "tests/cnc/cnc_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "camera/platform/child_process.h"
#include "sim/cnc/control_client.h"

namespace camaralumo::testing {

std::filesystem::path sim_server_exe() {
    return CNCSIM_SERVER_EXE;
}
std::filesystem::path sim_bridge_exe() {
    return CNCSIM_BRIDGE_EXE;
}
std::filesystem::path sim_macro_exe() {
    return CNCSIM_MACRO_EXE;
}
std::filesystem::path sim_api_library() {
    return CNCSIM_API_LIB;
}
std::filesystem::path sim_api_library_incomplete() {
    return CNCSIM_API_LIB_INCOMPLETE;
}

namespace {

// The first line of a child's output, or what it wrote before ending.
std::string first_line(platform::ChildProcess& proc) {
    std::string out;
    char c;
    while (proc.read_output(&c, 1) == 1 && c != '\n') out += c;
    return out;
}

}  // namespace

SimControl::SimControl() : socket_(dir_ / "cnc.sock") {
    proc_ = platform::ChildProcess::spawn({sim_server_exe().string(), "--no-window",
                                           "--exit-with-stdin", "--socket", socket_.string()});
    const std::string ready = first_line(*proc_);
    if (ready.find("CncServer listo") == std::string::npos)
        throw std::runtime_error("CncServer did not start: " + ready);
    env_ = std::make_unique<ScopedEnv>("CNCSIM_SOCKET", socket_.string());
}

SimControl::~SimControl() {
    proc_->close_input();  // the control ends when its input does
    if (!proc_->wait_for_exit(2.0)) {
        proc_->kill();
        proc_->wait_for_exit(2.0);
    }
}

nlohmann::json SimControl::state() const {
    return sim::ControlClient(socket_.string()).call({{"op", "state"}});
}

std::vector<std::string> SimControl::calls() const {
    return state().at("calls").get<std::vector<std::string>>();
}

double SimControl::get(int var) const {
    return sim::ControlClient(socket_.string())
        .call({{"op", "get"}, {"var", var}, {"macro", true}})
        .at("value")
        .get<double>();
}

void SimControl::set(int var, double value) const {
    sim::ControlClient(socket_.string())
        .call({{"op", "set"}, {"var", var}, {"value", value}, {"macro", true}});
}

BridgeAppDir::BridgeAppDir() {
    std::filesystem::create_directories(dir_ / "CncBridgeX86");
    std::filesystem::create_symlink(sim_bridge_exe(), dir_ / "CncBridgeX86" / "CncBridgeX86");
}

bool process_alive(int pid) {
    // A collected child has no /proc entry; a zombie shows state Z.
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return false;
    const size_t close = stat.rfind(')');
    return close == std::string::npos || stat.substr(close + 2, 1) != "Z";
}

}  // namespace camaralumo::testing
