// The bridge client against the simulated bridge, a real child process, with
// the bridge's fault switches reaching each failure path.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>

#include "camera/platform/child_process.h"
#include "camera/platform/system_names.h"
#include "runtime/cnc/bridge_location.h"
#include "runtime/cnc/cnc_bridge32_client.h"
#include "tests/cnc/cnc_test_support.h"

namespace camaralumo::testing {
namespace {

// Library file names of this system: "cncapi.dll" here is "libcncapi.so" on POSIX.
std::string lib(std::string_view dll) {
    return platform::library_file_name(dll);
}

class BridgeClientTest : public ::testing::Test {
  protected:
    std::unique_ptr<CNCBridge32Client> make_client(const std::string& ini = "/x/cnc.ini") {
        return std::make_unique<CNCBridge32Client>(ini, 1.0, app.path());
    }

    std::vector<std::string> journal_lines() const {
        std::istringstream in(read_file(journal));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // Process ids of every bridge started so far, in order.
    std::vector<int> bridge_pids() const {
        std::vector<int> pids;
        for (const auto& line : journal_lines())
            if (line.rfind("pid ", 0) == 0) pids.push_back(std::stoi(line.substr(4)));
        return pids;
    }

    SimControl control;
    BridgeAppDir app;
    LogCapture log;
    TempDir work;
    std::filesystem::path journal = work / "journal.txt";
    ScopedEnv journal_env{"CNCSIM_BRIDGE_JOURNAL", journal.string()};
};

TEST_F(BridgeClientTest, ReadyFalseLogsTheBridgesTextAndLeavesNoChild) {
    struct Case {
        std::string switch_value;
        std::string logged;
    };
    for (const Case& c : {Case{"DLL x86 no cargada", "Puente CNC x86 no listo: DLL x86 no cargada"},
                          Case{"-", "Puente CNC x86 no listo: {\"ready\":false}"}}) {
        SCOPED_TRACE(c.switch_value);
        ScopedEnv not_ready("CNCSIM_BRIDGE_NOT_READY", c.switch_value);
        auto client = make_client();
        EXPECT_FALSE(client->start());
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
        EXPECT_EQ(client->child(), nullptr);
        ASSERT_FALSE(bridge_pids().empty());
        EXPECT_FALSE(process_alive(bridge_pids().back()));
    }
}

TEST_F(BridgeClientTest, AnExchangeWithoutAReadyBridgeTriesAgainEachTime) {
    ScopedEnv not_ready("CNCSIM_BRIDGE_NOT_READY", "sin DLL");
    auto client = make_client();
    for (int i = 0; i < 2; ++i) {
        const auto r = client->request({{"cmd", "is_connected"}});
        EXPECT_EQ(r, (nlohmann::json{{"ok", false}, {"error", "Puente CNC x86 no disponible"}}));
    }
    EXPECT_EQ(bridge_pids().size(), 2u);
    EXPECT_EQ(log.matching("Puente CNC x86 no listo: sin DLL").size(), 2u);
}

TEST_F(BridgeClientTest, AMissingReadyLineTimesOutAndEndsTheChild) {
    ScopedEnv silent("CNCSIM_BRIDGE_NO_READY_LINE", "1");
    auto client = make_client();
    EXPECT_FALSE(client->start());
    EXPECT_TRUE(log.contains("CncBridgeX86 no respondio al inicio en 1.0 s.")) << log.text();
    EXPECT_EQ(client->child(), nullptr);
    EXPECT_FALSE(process_alive(bridge_pids().at(0)));
}

TEST_F(BridgeClientTest, AnUnansweredRequestDiscardsTheChildAndTheNextStartsANewOne) {
    auto client = make_client();
    std::optional<ScopedEnv> hang(std::in_place, "CNCSIM_BRIDGE_HANG_AFTER", "1");
    EXPECT_EQ(client->request({{"cmd", "is_connected"}}).value("ok", false), true);
    const auto first = client->child();
    ASSERT_NE(first, nullptr);

    const auto r = client->request({{"cmd", "get"}, {"var", 2017}});
    EXPECT_EQ(r,
              (nlohmann::json{{"ok", false}, {"error", "Puente CNC x86 sin respuesta en 1.0 s"}}));
    EXPECT_EQ(client->child(), nullptr);
    EXPECT_TRUE(first->exit_code().has_value());

    hang.reset();
    EXPECT_EQ(client->request({{"cmd", "is_connected"}}).value("ok", false), true);
    ASSERT_NE(client->child(), nullptr);
    EXPECT_NE(client->child()->pid(), first->pid());
}

TEST_F(BridgeClientTest, AGarbageAnswerFailsTheExchangeAndDiscardsTheChild) {
    auto client = make_client();
    std::optional<ScopedEnv> garbage(std::in_place, "CNCSIM_BRIDGE_GARBAGE_AFTER", "0");
    ASSERT_TRUE(client->start());
    const auto first = client->child();
    const auto r = client->request({{"cmd", "is_connected"}});
    EXPECT_EQ(r.value("ok", true), false);
    EXPECT_NE(r.value("error", "").find("parse error"), std::string::npos) << r.dump();
    EXPECT_EQ(client->child(), nullptr);
    EXPECT_TRUE(first->exit_code().has_value());
    EXPECT_THROW(client->get(2017), CncBridgeError);  // the new child garbles its first answer too

    garbage.reset();
    EXPECT_FALSE(client->is_connected());  // a fresh bridge is not connected
    EXPECT_TRUE(client->connect());
}

TEST_F(BridgeClientTest, AnAnswerWithOkFalseKeepsTheChild) {
    auto client = make_client();
    ASSERT_TRUE(client->connect());
    const int pid = client->child()->pid();
    try {
        client->get(7000);
        ADD_FAILURE() << "get of an unknown variable succeeded";
    } catch (const CncBridgeError& e) {
        EXPECT_STREQ(e.what(), "variable fuera de rango: 7000");
    }
    ASSERT_NE(client->child(), nullptr);
    EXPECT_EQ(client->child()->pid(), pid);
    client->set(2017, 1.5);
    EXPECT_EQ(client->get(2017), 1.5);
    EXPECT_EQ(control.get(2017), 1.5);
}

TEST_F(BridgeClientTest, LoadJobGivesTheAnswersCodeWhateverOkSays) {
    auto client = make_client();
    ASSERT_TRUE(client->connect());
    const auto job = work / "pieza.nc";
    write_file(job, "G0 X0 Y0\n");
    struct Case {
        std::string path;
        int rc;
    };
    for (const Case& c : {Case{"", -1},                             // ok false, no rc
                          Case{(work / "falta.nc").string(), -13},  // ok false with rc
                          Case{job.string(), 0}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(client->load_job(c.path), c.rc);
    }
    EXPECT_EQ(control.state().at("job"), job.string());
}

TEST_F(BridgeClientTest, RcTextFallsBackToTheCodeWhenTheBridgeHasNoText) {
    auto client = make_client();
    struct Case {
        int rc;
        std::string text;
    };
    for (const Case& c :
         {Case{0, "CNC_RC_OK"}, Case{-15, "CNC_RC_ERR_SERVER_NOT_RUNNING"}, Case{99, "rc=99"},
          Case{26,
               "c\xEF\xBF\xBD"
               "digo 26"}}) {
        EXPECT_EQ(client->rc_text(c.rc), c.text) << c.rc;
    }
}

TEST_F(BridgeClientTest, StopSendsQuitAndTheBridgeEndsByItself) {
    auto client = make_client();
    ASSERT_TRUE(client->connect());
    const auto child = client->child();
    client->stop();
    EXPECT_EQ(client->child(), nullptr);
    EXPECT_EQ(child->exit_code(), 0);  // ended by itself, not by a signal
    EXPECT_EQ(journal_lines().back(), R"({"cmd":"quit"})");
    client->stop();  // nothing left to stop
}

TEST_F(BridgeClientTest, StopTerminatesABridgeThatIgnoresQuit) {
    ScopedEnv stubborn("CNCSIM_BRIDGE_IGNORE_QUIT", "1");
    auto client = make_client();
    ASSERT_TRUE(client->start());
    const auto child = client->child();
    client->stop();
    EXPECT_EQ(client->child(), nullptr);
#ifdef _WIN32
    EXPECT_EQ(child->exit_code(), 1);  // TerminateProcess's code
#else
    EXPECT_EQ(child->exit_code(), 128 + 15);  // SIGTERM
#endif
}

TEST_F(BridgeClientTest, RequestsAreOneLineWithCmdFirstAndTextUnescaped) {
    auto client = make_client("/datos/cñc.ini");
    ASSERT_TRUE(client->connect());
    client->set(2017, 1.25);
    client->load_job("/datos/pieza ñ.nc");
    EXPECT_THROW(client->start_render(), CncBridgeError);  // nothing loaded
    client->rc_text(3);
    const std::vector<std::string> expected = {
        R"(pid )",  // replaced below
        R"({"cmd":"is_connected"})",
        R"({"cmd":"connect","ini":"/datos/cñc.ini"})",
        R"({"cmd":"set","var":2017,"value":1.25})",
        R"({"cmd":"load_job","path":"/datos/pieza ñ.nc"})",
        R"({"cmd":"start_render","out_lines":0,"contour":0})",
        R"({"cmd":"rc_text","rc":3})",
    };
    auto lines = journal_lines();
    ASSERT_EQ(lines.size(), expected.size());
    EXPECT_NE(lines[0].find(R"(argv ["--dll","","--ini","/datos/cñc.ini"])"), std::string::npos)
        << lines[0];
    for (size_t i = 1; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]);
}

TEST_F(BridgeClientTest, ConnectReusesAnExistingConnection) {
    auto client = make_client();
    EXPECT_TRUE(client->connect());
    EXPECT_TRUE(
        log.contains("Puente CNC x86 conectado: Conectado a CncServer (simulado) con /x/cnc.ini"))
        << log.text();
    EXPECT_TRUE(client->connect());
    EXPECT_TRUE(log.contains("Puente CNC x86: conexion existente reutilizada."));
    EXPECT_EQ(control.calls(), std::vector<std::string>{"connect /x/cnc.ini"});
}

TEST_F(BridgeClientTest, ConnectFailsWithTheBridgesErrorWhenTheControlIsNotRunning) {
    ScopedEnv nowhere("CNCSIM_SOCKET", (work / "nadie.sock").string());
    auto client = make_client();
    EXPECT_FALSE(client->connect());
    EXPECT_TRUE(log.contains("Puente CNC x86 no conecto: CncServer no esta en ejecucion"))
        << log.text();
}

TEST_F(BridgeClientTest, TheBridgeGetsTheLibraryFoundBesideTheProgram) {
    write_file(app / lib("cncapi_x86.dll"), "");
    auto client = make_client();
    ASSERT_TRUE(client->start());
    const std::string dll = (app / lib("cncapi_x86.dll")).string();
    EXPECT_EQ(client->ready_info().value("dll", ""), dll);
    EXPECT_TRUE(log.contains("Puente CNC x86 listo: dll=" + dll));
}

TEST_F(BridgeClientTest, WithoutABridgeEveryExchangeFails) {
    TempDir empty;
    CNCBridge32Client client("/x/cnc.ini", 1.0, empty.path());
    EXPECT_FALSE(client.start());
    EXPECT_TRUE(log.contains("No se encontro el puente CNC x86")) << log.text();
    EXPECT_EQ(client.request({{"cmd", "get"}, {"var", 1}}).value("error", ""),
              "Puente CNC x86 no disponible");
    EXPECT_FALSE(client.is_connected());
}

TEST(BridgeClient, TheTimeOutIsNeverBelowOneSecond) {
    EXPECT_EQ(CNCBridge32Client("x", 0.2).response_timeout_s(), 1.0);
    EXPECT_EQ(CNCBridge32Client("x", 7.5).response_timeout_s(), 7.5);
}

TEST(BridgeLocation, TheFirstExistingCandidateIsTheBridgesLibrary) {
    struct Case {
        std::vector<std::string> files;  // relative to a program folder
        std::string ini;                 // relative to the program folder
        std::string expected;            // relative; empty for none
    };
    const std::string x86 = lib("cncapi_x86.dll"), plain = lib("cncapi.dll");
    const std::vector<Case> cases = {
        {{plain, x86}, "x/cnc.ini", x86},
        {{plain, "CncBridgeX86/" + x86}, "x/cnc.ini", plain},
        {{"CncBridgeX86/" + plain, "CncBridgeX86/" + x86}, "x/cnc.ini", "CncBridgeX86/" + x86},
        {{"eding/bin/" + plain}, "eding/Config/cnc.ini", "eding/bin/" + plain},
        {{"eding/bin/" + plain}, "eding/otra/cnc.ini", ""},
        {{}, "x/cnc.ini", ""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        for (const auto& f : c.files) {
            std::filesystem::create_directories((dir / f).parent_path());
            write_file(dir / f, "");
        }
        const auto found = locate_bridge_library(dir.path(), (dir / c.ini).string());
        EXPECT_EQ(found, c.expected.empty() ? std::filesystem::path() : dir / c.expected)
            << c.expected;
    }
}

TEST(BridgeLocation, TheBridgeFolderComesBeforeTheProgramFolder) {
    const std::string exe = platform::executable_file_name("CncBridgeX86");
    TempDir dir;
    write_file(dir / exe, "");  // a file beside the program
    EXPECT_EQ(locate_bridge_executable(dir.path()), dir / exe);
    TempDir nested;
    std::filesystem::create_directories(nested / "CncBridgeX86");
    EXPECT_EQ(locate_bridge_executable(nested.path()),
              std::filesystem::path());  // a folder is no bridge
    write_file(nested / "CncBridgeX86" / exe, "");
    EXPECT_EQ(locate_bridge_executable(nested.path()), nested / "CncBridgeX86" / exe);
}

}  // namespace
}  // namespace camaralumo::testing
