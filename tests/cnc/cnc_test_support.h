#pragma once
// Fixtures of the CNC link tests: the simulated control process as a real child,
// a program folder holding the simulated bridge, environment switches and the
// log lines written meanwhile.
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "camera/core/logger.h"
#include "tests/support/log_capture.h"
#include "tests/support/run_program.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace camaralumo::platform {
class ChildProcess;
}

namespace camaralumo::testing {

// Built stand-ins (paths given by the build).
std::filesystem::path sim_server_exe();
std::filesystem::path sim_bridge_exe();
std::filesystem::path sim_macro_exe();
std::filesystem::path sim_api_library();
std::filesystem::path sim_api_library_incomplete();
// The 32-bit bridge's library (its form here) and one that lacks CncReset.
std::filesystem::path sim_bridge_library();
std::filesystem::path sim_bridge_library_incomplete();
// The 32-bit Windows library whose called functions are exported only as
// "_Name@N"; empty elsewhere.
std::filesystem::path sim_bridge_library_decorated();

// The simulated control process, started on a socket of its own, which its
// children (bridges, substitute library) find through CNCSIM_SOCKET.
class SimControl {
  public:
    SimControl();
    ~SimControl();
    const std::filesystem::path& socket() const { return socket_; }
    nlohmann::json state() const;
    std::vector<std::string> calls() const;
    double get(int var) const;
    void set(int var, double value) const;

  private:
    TempDir dir_;
    std::filesystem::path socket_;
    std::shared_ptr<platform::ChildProcess> proc_;
    std::unique_ptr<ScopedEnv> env_;
};

// The real bridge (cnc_bridge_x86/) of this build, or of the 32-bit build
// beside a 64-bit Windows build; empty when neither was built.
std::filesystem::path real_bridge_exe();
// Whether the real bridge runs on this machine: a 32-bit bridge under a Wine
// without its 32-bit half (or on a kernel that runs no 32-bit code) does not.
bool real_bridge_runs();

// A program folder whose CncBridgeX86 folder holds a bridge (by default the
// simulated one), with `library` (if any) beside the program as the bridge's
// library ("cncapi.dll", here "libcncapi.so").
class BridgeAppDir {
  public:
    explicit BridgeAppDir(const std::filesystem::path& bridge = sim_bridge_exe(),
                          const std::filesystem::path& library = {});
    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path operator/(std::string_view name) const { return dir_ / name; }

  private:
    TempDir dir_;
};

// Whether a process of that id still exists (and is not a zombie).
bool process_alive(int pid);

}  // namespace camaralumo::testing
