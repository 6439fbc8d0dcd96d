#pragma once
// One simulated CNC control and one CamaraLumo against it, in a folder of
// their own, driven as the machine's macros drive it.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "camera/platform/process_launch.h"
#include "tests/runtime/runtime_test_support.h"
#include "tests/support/temp_dir.h"

#ifndef CAMARALUMO_EXE
#error "the e2e programs define the paths of the programs they start"
#endif

namespace camaralumo::e2e {

// What the e2e programs meet again and again: the macros' variables of the
// default configuration (camera on/off, measure one mark and its two answers),
// the camera window's title and the log line of a closed view.
namespace names {
constexpr int kCamara = 2015, kUno = 2017, kDx = 2721, kDy = 2722;
constexpr const char* kWindow = "Arvent Camara";
constexpr const char* kClosed = "[PREVIEW] Vista cerrada; programa sigue en headless.";
}  // namespace names

using platform::LaunchedProcess;
using platform::LaunchOptions;
using testing::count_messages;
using testing::wait_until;

class Machine {
  public:
    struct Settings {
        double variable_period_s = 0.05;
        std::string extra_app;       // lines of [App]
        std::string extra_cnc;       // lines of [CNC_Server]
        std::string extra_sections;  // whole sections after the others
        // Variables added to every process's environment (library overrides, device files).
        std::vector<std::pair<std::string, std::string>> environment;
    };

    Machine(const std::filesystem::path& folder, const std::string& display,
            const std::filesystem::path& job, const Settings& settings)
        : folder_(folder), log_(folder / "monitor.log") {
        std::filesystem::create_directories(folder);
        environment_ = {{"DISPLAY", display},
                        {"CNCSIM_SOCKET", (folder / "cnc.sock").string()},
                        {"XDG_RUNTIME_DIR", folder.string()},
                        {"LOCALAPPDATA", folder.string()}};
        environment_.insert(environment_.end(), settings.environment.begin(),
                            settings.environment.end());
        control_ = launch({CNCSIM_SERVER_EXE, "--job", job.string()}, "control");
        EXPECT_TRUE(wait_until([&] {
            return testing::read_file(folder / "control.out").find("listo") != std::string::npos;
        })) << "the simulated control did not start";

        testing::write_file(folder / "cnc.ini", "[Sistema]\n");
        write_ini(settings);
        runtime_ = launch({CAMARALUMO_EXE, "--config", (folder / "camera_config.ini").string()},
                          "runtime");
        EXPECT_TRUE(logged_eventually("Hilo de lectura de variable iniciado."))
            << testing::read_file(folder / "runtime.err");
    }

    // Writes the runtime's INI; a running runtime loads it again once its
    // camera view is closed.
    void write_ini(const Settings& settings) {
        const std::string app =
            "tiempo_check_variables_servidor = " + std::to_string(settings.variable_period_s) +
            "\nbridge_timeout_s = 2\nrender_wait_s = 0\n" + settings.extra_app;
        testing::write_file(folder_ / "camera_config.ini",
                            testing::runtime_ini(log_, 0.05, 0.0, app,
                                                 "ini = " + (folder_ / "cnc.ini").string() + "\n" +
                                                     settings.extra_cnc) +
                                settings.extra_sections);
    }

    ~Machine() {
        stop();
        if (::testing::Test::HasFailure())
            for (const auto& m : messages()) std::cerr << "  log: " << m << "\n";
    }

    // The host asks the runtime to stop; then the control is shut down.
    void stop() {
        if (runtime_) {
            EXPECT_EQ(launch({HOST_CLIENT_EXE, "stop"}, "host")->wait_for(10.0), 0);
            EXPECT_EQ(runtime_->wait_for(10.0), 0);
            runtime_.reset();
        }
        if (control_) {
            macro({"shutdown"});
            control_->wait_for(5.0);
            control_.reset();
        }
    }

    // Runs the macro client; its exit code, and its output in `out`.
    int macro(const std::vector<std::string>& args, std::string* out = nullptr) {
        std::vector<std::string> argv{CNCSIM_MACRO_EXE};
        argv.insert(argv.end(), args.begin(), args.end());
        const int code = launch(argv, "macro")->wait_for(20.0).value_or(-1);
        if (out) *out = testing::read_file(folder_ / "macro.out");
        return code;
    }
    void set(int var, double value) {
        ASSERT_EQ(macro({"set", std::to_string(var), std::to_string(value)}), 0);
    }
    double get(int var) {
        std::string out;
        EXPECT_EQ(macro({"get", std::to_string(var)}, &out), 0);
        return std::stod(out);
    }
    std::vector<double> get_all(const std::vector<int>& vars) {
        std::vector<double> values;
        for (const int v : vars) values.push_back(get(v));
        return values;
    }
    // Sets a request variable and waits, as a macro does, for the runtime to clear it.
    bool request(int var, double timeout_s = 5.0) {
        set(var, 1);
        return macro({"wait", std::to_string(var), "0", "--timeout", std::to_string(timeout_s),
                      "--interval-ms", "5"}) == 0;
    }
    // The control's call log after its connection.
    std::vector<std::string> job_calls() {
        std::string out;
        EXPECT_EQ(macro({"state"}, &out), 0);
        const auto state = nlohmann::json::parse(out);
        std::vector<std::string> calls;
        for (const auto& call : state.at("calls").get<std::vector<std::string>>())
            if (call.rfind("connect", 0) != 0) calls.push_back(call);
        return calls;
    }

    std::vector<std::string> messages() const { return testing::log_messages(log_); }
    int logged(std::string_view text) const { return count_messages(messages(), text); }
    bool logged_eventually(std::string_view text, int times = 1, double seconds = 10.0) const {
        return wait_until([&] { return logged(text) >= times; }, seconds);
    }

    const std::vector<std::pair<std::string, std::string>>& environment() const {
        return environment_;
    }

  private:
    std::unique_ptr<LaunchedProcess> launch(const std::vector<std::string>& argv,
                                            const std::string& name) {
        LaunchOptions options;
        options.environment = environment_;
        options.stdout_file = folder_ / (name + ".out");
        options.stderr_file = folder_ / (name + ".err");
        return std::make_unique<LaunchedProcess>(argv, options);
    }

    std::filesystem::path folder_;
    std::filesystem::path log_;
    std::vector<std::pair<std::string, std::string>> environment_;
    std::unique_ptr<LaunchedProcess> control_;
    std::unique_ptr<LaunchedProcess> runtime_;
};

}  // namespace camaralumo::e2e
