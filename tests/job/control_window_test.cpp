// The loaded job's path read from the main window of another process: the
// control stand-in titles its window "CNC V5.3 - <job>", and the runtime finds
// it among the desktop's top-level windows (EnumWindows on Windows, X11 here on
// a virtual display of the test's own).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "camera/core/app_paths.h"
#include "camera/platform/child_process.h"
#include "camera/platform/top_level_windows.h"
#include "runtime/job/loaded_job_path.h"
#include "sim/cnc/control_client.h"
#include "tests/support/polling.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_display.h"

namespace camaralumo {
namespace {

// Each look at the windows asks the display server for every window's title.
constexpr std::chrono::milliseconds kStep{50};
// The control stand-in's process, named like the control's server.
const std::vector<std::string> kControl = {"CncServer.exe"};

// A running control stand-in showing `job` in its window title.
class ControlProcess {
  public:
    ControlProcess(const std::string& job, const std::string& socket) {
        proc_ = platform::ChildProcess::spawn(
            {CNCSIM_SERVER_EXE, "--exit-with-stdin", "--socket", socket, "--job", job});
        std::string ready;
        char c;
        while (proc_->read_output(&c, 1) == 1 && c != '\n') ready += c;
        if (!ready.empty() && ready.back() == '\r') ready.pop_back();  // Windows text mode
        const std::string prefix = "CncServer listo: ";
        EXPECT_EQ(ready.rfind(prefix, 0), 0u) << ready;
        if (ready.size() > prefix.size()) address_ = ready.substr(prefix.size());
    }
    // Where it listens, as it said when ready.
    const std::string& address() const { return address_; }
    ~ControlProcess() {
        proc_->close_input();  // the control ends when its input does
        if (!proc_->wait_for_exit(5.0)) {
            proc_->kill();
            proc_->wait_for_exit(5.0);
        }
    }
    ControlProcess(const ControlProcess&) = delete;
    ControlProcess& operator=(const ControlProcess&) = delete;

  private:
    std::shared_ptr<platform::ChildProcess> proc_;
    std::string address_;
};

class ControlWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
#ifndef _WIN32
        if (!testing::VirtualDisplay::available())
            GTEST_SKIP() << "Xvfb is not installed: the control's X11 window is not tested";
        display_ = std::make_unique<testing::VirtualDisplay>();
        display_env_.emplace("DISPLAY", display_->name());
#endif
    }

    // A place for another control to listen: a loopback port it picks on Windows.
    std::string next_socket() {
#ifdef _WIN32
        return "tcp:0";
#else
        return (dir / ("cnc" + std::to_string(++sockets_) + ".sock")).string();
#endif
    }

    static bool window_shown(const std::string& title) {
        const auto windows = platform::list_top_level_windows();
        return std::any_of(windows.begin(), windows.end(), [&](const platform::TopLevelWindow& w) {
            return w.visible && w.title == title;
        });
    }

    testing::TempDir dir;
#ifdef _WIN32
    const std::string folder = "C:\\trabajos ñ\\";
#else
    const std::string folder = "/tmp/trabajos ñ/";
#endif

  private:
    std::unique_ptr<testing::VirtualDisplay> display_;
    std::optional<testing::ScopedEnv> display_env_;
    int sockets_ = 0;
};

TEST_F(ControlWindowTest, TheJobInTheControlsTitleIsTheLoadedJob) {
    // A window titled like the control's that names its macro file holds no job.
    const std::string macro = folder + "macro.cnc";
    ControlProcess macro_control(macro, next_socket());
    ASSERT_TRUE(
        testing::wait_until([&] { return window_shown("CNC V5.3 - " + macro); }, 10.0, kStep))
        << "the control's window did not appear";
    EXPECT_EQ(job::_ruta_trabajo_actual(kControl), "");

    const std::string job = folder + "pieza 1.nc";
    ControlProcess job_control(job, next_socket());
    ASSERT_TRUE(testing::wait_until([&] { return window_shown("CNC V5.3 - " + job); }, 10.0, kStep))
        << "the control's window did not appear";
    EXPECT_EQ(job::obtener_ruta_trabajo_cargado(kControl), job);
    EXPECT_EQ(job::_ruta_trabajo_actual(kControl), job);
    // The same window, were the control another program, names no job.
    EXPECT_EQ(job::_ruta_trabajo_actual({"edingcnc.exe"}), "");
}

// The title is there by the time the control says it is ready and by the
// time it answers a load, as a window's title is once SetWindowText returns:
// whoever reads it next needs no wait.
TEST_F(ControlWindowTest, TheTitleIsShownByTheTimeTheControlAnswers) {
    const std::string first = folder + "primera.nc";
    ControlProcess control(first, next_socket());
    EXPECT_TRUE(window_shown("CNC V5.3 - " + first));

    const auto second = dir / "segunda.nc";
    testing::write_file(second, "G0 X0 Y0\n");
    const std::string path = path_to_utf8(second);
    const nlohmann::json answer = sim::ControlClient(control.address())
                                      .call({{"op", "load_job"}, {"path", path}, {"macro", true}});
    EXPECT_EQ(answer.value("rc", -1), 0) << answer.dump();
    EXPECT_TRUE(window_shown("CNC V5.3 - " + path));
}

}  // namespace
}  // namespace camaralumo
