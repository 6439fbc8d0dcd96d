#include "tests/cnc/cnc_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "camera/platform/child_process.h"
#include "camera/platform/process_list.h"
#include "camera/platform/system_names.h"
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
// A 64-bit Windows build has no bridge library of its bitness: empty there.
std::filesystem::path sim_bridge_library() {
#ifdef CNCSIM_BRIDGE_LIB
    return CNCSIM_BRIDGE_LIB;
#else
    return {};
#endif
}
std::filesystem::path sim_bridge_library_incomplete() {
#ifdef CNCSIM_BRIDGE_LIB_INCOMPLETE
    return CNCSIM_BRIDGE_LIB_INCOMPLETE;
#else
    return {};
#endif
}
std::filesystem::path sim_bridge_library_decorated() {
#ifdef CNCSIM_BRIDGE_LIB_DECORATED
    return CNCSIM_BRIDGE_LIB_DECORATED;
#else
    return {};
#endif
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

// A local socket of the test's own here; on Windows, which has none for the
// stand-ins, a loopback port the control picks and names in its ready line.
SimControl::SimControl()
#ifdef _WIN32
    : socket_("tcp:0")
#else
    : socket_(dir_ / "cnc.sock")
#endif
{
    proc_ = platform::ChildProcess::spawn({sim_server_exe().string(), "--no-window",
                                           "--exit-with-stdin", "--socket", socket_.string()});
    std::string ready = first_line(*proc_);
    if (!ready.empty() && ready.back() == '\r') ready.pop_back();
    constexpr std::string_view kReady = "CncServer listo: ";
    if (ready.rfind(kReady, 0) != 0) throw std::runtime_error("CncServer did not start: " + ready);
    socket_ = ready.substr(kReady.size());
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

std::filesystem::path real_bridge_exe() {
#ifdef CNC_BRIDGE_EXE
    return CNC_BRIDGE_EXE;
#else
    return {};
#endif
}

bool real_bridge_runs() {
    static const bool runs = [] {
        if (real_bridge_exe().empty()) return false;
        try {
            std::string help;
            return run_program({real_bridge_exe().string(), "--help"}, &help, 30.0) == 0 &&
                   help.find("--dll") != std::string::npos;
        } catch (const std::exception&) {
            return false;
        }
    }();
    return runs;
}

BridgeAppDir::BridgeAppDir(const std::filesystem::path& bridge,
                           const std::filesystem::path& library) {
    std::filesystem::create_directories(dir_ / "CncBridgeX86");
#ifdef _WIN32
    // Links need rights that tests do not have on Windows.
    std::filesystem::copy_file(bridge, dir_ / "CncBridgeX86" / "CncBridgeX86.exe");
#else
    std::filesystem::create_symlink(bridge, dir_ / "CncBridgeX86" / "CncBridgeX86");
#endif
    if (!library.empty())
        std::filesystem::copy_file(library, dir_ / platform::library_file_name("cncapi.dll"));
}

bool process_alive(int pid) {
#ifdef _WIN32
    for (const auto& p : platform::list_processes())
        if (p.pid == pid) return true;
    return false;
#else
    // A collected child has no /proc entry; a zombie shows state Z.
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return false;
    const size_t close = stat.rfind(')');
    return close == std::string::npos || stat.substr(close + 2, 1) != "Z";
#endif
}

}  // namespace camaralumo::testing
