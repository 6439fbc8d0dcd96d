// The real bridge program (CncBridgeX86) as a child process, with the bridge's
// substitute library really loaded, against the simulated control: its ready
// line, its answers in order, its failures. In the Windows cross-build these
// run the 32-bit bridge and library under Wine, driven by this 64-bit program.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "camera/core/app_paths.h"
#include "camera/platform/child_process.h"
#include "camera/platform/system_names.h"
#include "runtime/cnc/cnc_bridge32_client.h"
#include "runtime/cncapi/bridge_lines.h"
#include "runtime/cncapi/cncenums.h"
#include "tests/cnc/cnc_test_support.h"

namespace camaralumo::testing {
namespace {

using nlohmann::json;
namespace lines = bridge_lines;

// One bridge child and the lines it writes.
class BridgeProcess {
  public:
    explicit BridgeProcess(const std::filesystem::path& library, const std::string& ini = "cnc.ini")
        : BridgeProcess(std::vector<std::string>{path_to_utf8(real_bridge_exe()), "--dll",
                                                 path_to_utf8(library), "--ini", ini}) {}
    explicit BridgeProcess(const std::vector<std::string>& argv)
        : proc_(platform::ChildProcess::spawn(argv)) {}
    ~BridgeProcess() {
        if (!proc_->wait_for_exit(0.0)) {
            proc_->kill();
            proc_->wait_for_exit(5.0);
        }
    }

    json line() {
        std::string out;
        char c;
        while (proc_->read_output(&c, 1) == 1 && c != '\n') out += c;
        return lines::parse_line(out);
    }
    // A line as it is, garbage included.
    json ask_raw(const std::string& raw_line) {
        proc_->write_input(raw_line);
        return line();
    }
    json ask(const nlohmann::ordered_json& request) { return ask_raw(lines::to_line(request)); }
    platform::ChildProcess& proc() { return *proc_; }

  private:
    std::shared_ptr<platform::ChildProcess> proc_;
};

class BridgeProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (real_bridge_exe().empty() || sim_bridge_library().empty())
            GTEST_SKIP() << "no bridge built for this system";
        // The 32-bit bridge of a Windows build needs Wine's 32-bit half.
        if (!real_bridge_runs())
            GTEST_SKIP() << "the bridge does not run here: " << real_bridge_exe();
        control = std::make_unique<SimControl>();
    }
    std::unique_ptr<SimControl> control;
    TempDir work;
};

TEST_F(BridgeProgramTest, ServesEveryRequestInOrderThroughTheLibrary) {
    BridgeProcess bridge(sim_bridge_library(), "C:\\EdingCNC5.3.1\\config\\cnc.ini");
    EXPECT_EQ(bridge.line(), (json{{"ready", true}, {"dll", path_to_utf8(sim_bridge_library())}}));

    EXPECT_EQ(bridge.ask(lines::is_connected_request()),
              (json{{"ok", true}, {"connected", false}}));
    const json connected = bridge.ask(lines::connect_request("C:\\EdingCNC5.3.1\\config\\cnc.ini"));
    EXPECT_EQ(connected.at("ok"), true) << connected.dump();
    EXPECT_EQ(bridge.ask(lines::is_connected_request()), (json{{"ok", true}, {"connected", true}}));

    EXPECT_EQ(bridge.ask(lines::set_request(2730, -12.25)), (json{{"ok", true}}));
    EXPECT_EQ(control->get(2730), -12.25);
    control->set(2017, 1.0);
    EXPECT_EQ(bridge.ask(lines::get_request(2017)), (json{{"ok", true}, {"value", 1.0}}));
    EXPECT_EQ(bridge.ask(lines::rc_text_request(cncapi::CNC_RC_ERR_STATE)),
              (json{{"ok", true}, {"text", "CNC_RC_ERR_STATE"}}));

    // A job path with characters beyond ASCII goes through the wide call.
    const auto job = work / "pieza ñandú 4 marcas.nc";
    write_file(job, "G0 X0 Y0\n");
    EXPECT_EQ(bridge.ask(lines::reset_request()), (json{{"ok", true}, {"rc", 0}}));
    EXPECT_EQ(bridge.ask(lines::load_job_request(path_to_utf8(job))),
              (json{{"ok", true}, {"rc", 0}}));
    EXPECT_EQ(bridge.ask(lines::start_render_request(0, 0)), (json{{"ok", true}, {"rc", 0}}));
    EXPECT_EQ(bridge.ask(lines::run_request()), (json{{"ok", true}, {"rc", 0}}));
    EXPECT_EQ(control->state().at("job"), path_to_utf8(job));
    const auto calls = control->calls();
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(calls.end() - 4, calls.end()),
              (std::vector<std::string>{"reset", "load_job x86 W " + path_to_utf8(job),
                                        "start_render 0 0", "run"}));

    // A job that does not exist: the library's code comes back.
    EXPECT_EQ(bridge.ask(lines::load_job_request(path_to_utf8(work / "falta.nc"))),
              (json{{"ok", false}, {"rc", cncapi::CNC_RC_ERR_FILEOPEN}}));

    EXPECT_EQ(bridge.ask(lines::quit_request()), (json{{"ok", true}}));
    EXPECT_TRUE(bridge.proc().wait_for_exit(5.0));
    EXPECT_EQ(bridge.proc().exit_code(), 0);
}

TEST_F(BridgeProgramTest, GarbageAndUnknownCommandsFailAloneAndTheBridgeGoesOn) {
    BridgeProcess bridge(sim_bridge_library());
    ASSERT_EQ(bridge.line().at("ready"), true);
    for (const std::string& raw : {std::string("esto no es JSON\n"), std::string("[1,2,3]\n"),
                                   std::string("{\"cmd\":\"formatear\"}\n")}) {
        SCOPED_TRACE(raw);
        const json answer = bridge.ask_raw(raw);
        EXPECT_EQ(answer.at("ok"), false);
        EXPECT_FALSE(answer.at("error").get<std::string>().empty());
    }
    EXPECT_EQ(bridge.ask_raw("{\"cmd\":\"formatear\"}\n").at("error"),
              "orden desconocida: formatear");
    EXPECT_EQ(bridge.ask(lines::connect_request("cnc.ini")).at("ok"), true);
    control->set(2017, 3.0);
    EXPECT_EQ(bridge.ask(lines::get_request(2017)), (json{{"ok", true}, {"value", 3.0}}));
    // The end of its input ends it too.
    bridge.proc().close_input();
    EXPECT_TRUE(bridge.proc().wait_for_exit(5.0));
}

TEST_F(BridgeProgramTest, ALibraryItCannotUseGivesAReadyLineThatSaysWhy) {
    const auto missing = work / platform::library_file_name("cncapi.dll");
    const auto broken = work / "roto" / platform::library_file_name("cncapi.dll");
    std::filesystem::create_directories(broken.parent_path());
    write_file(broken, "no es una biblioteca");
    struct Case {
        std::string name;
        std::vector<std::string> argv;
        std::vector<std::string> error_holds;
    };
    const std::string bridge = path_to_utf8(real_bridge_exe());
    const Case cases[] = {
        {"missing",
         {bridge, "--dll", path_to_utf8(missing), "--ini", "cnc.ini"},
         {path_to_utf8(missing)}},
        {"not a library",
         {bridge, "--dll", path_to_utf8(broken), "--ini", "cnc.ini"},
         {path_to_utf8(broken)}},
        {"lacks a function",
         {bridge, "--dll", path_to_utf8(sim_bridge_library_incomplete()), "--ini", "cnc.ini"},
         {path_to_utf8(sim_bridge_library_incomplete()), "no exporta: CncReset"}},
        // Never a library of the working folder.
        {"relative",
         {bridge, "--dll", platform::library_file_name("cncapi.dll"), "--ini", "x"},
         {"ruta absoluta"}},
        {"none found", {bridge, "--dll", "", "--ini", "cnc.ini"}, {"no se encontro"}},
        {"bad command line", {bridge, "--sin-sentido"}, {"linea de ordenes no valida"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BridgeProcess bridge_process(c.argv);
        const json ready = bridge_process.line();
        EXPECT_EQ(ready.at("ready"), false) << ready.dump();
        for (const std::string& part : c.error_holds)
            EXPECT_NE(ready.at("error").get<std::string>().find(part), std::string::npos)
                << ready.dump();
        EXPECT_TRUE(bridge_process.proc().wait_for_exit(5.0));
        EXPECT_NE(bridge_process.proc().exit_code(), 0);
    }
}

TEST_F(BridgeProgramTest, FunctionsExportedOnlyUnderTheirDecoratedNamesServeToo) {
    if (sim_bridge_library_decorated().empty()) GTEST_SKIP() << "stdcall names: 32-bit Windows";
    BridgeProcess bridge(sim_bridge_library_decorated());
    ASSERT_EQ(bridge.line().at("ready"), true);
    EXPECT_EQ(bridge.ask(lines::connect_request("cnc.ini")).at("ok"), true);
    EXPECT_EQ(bridge.ask(lines::set_request(2731, 7.5)), (json{{"ok", true}}));
    EXPECT_EQ(control->get(2731), 7.5);
    EXPECT_EQ(bridge.ask(lines::reset_request()), (json{{"ok", true}, {"rc", 0}}));
    EXPECT_EQ(bridge.ask(lines::quit_request()), (json{{"ok", true}}));
}

TEST_F(BridgeProgramTest, TheRuntimesClientDrivesTheRealBridge) {
    BridgeAppDir app(real_bridge_exe(), sim_bridge_library());
    CNCBridge32Client client("C:\\EdingCNC5.3.1\\config\\cnc.ini", 5.0, app.path());
    ASSERT_TRUE(client.connect());
    EXPECT_EQ(client.ready_info().at("dll"),
              path_to_utf8(app / platform::library_file_name("cncapi.dll")));
    client.set(2721, 1.5);
    EXPECT_EQ(control->get(2721), 1.5);
    control->set(2020, 1.0);
    EXPECT_EQ(client.get(2020), 1.0);
    const auto job = work / "trabajo.nc";
    write_file(job, "G0 X0\n");
    EXPECT_EQ(client.reset(), 0);
    EXPECT_EQ(client.load_job(path_to_utf8(job)), 0);
    EXPECT_EQ(client.start_render(), 0);
    EXPECT_EQ(client.run(), 0);
    EXPECT_EQ(client.rc_text(cncapi::CNC_RC_ERR_NOT_CONNECTED), "CNC_RC_ERR_NOT_CONNECTED");
    const auto child = client.child();
    client.stop();
    EXPECT_TRUE(child->wait_for_exit(0.0));
    EXPECT_EQ(client.child(), nullptr);
}

}  // namespace
}  // namespace camaralumo::testing
