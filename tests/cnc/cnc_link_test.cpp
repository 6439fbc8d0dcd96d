// The CNC link's operations in both modes: through the simulated bridge, and
// in-process through the substitute API library, both against the simulated
// control process.
#include "runtime/cnc/cnc_link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "camera/platform/child_process.h"
#include "runtime/cncapi/cnc_api_startup.h"
#include "tests/cnc/cnc_test_support.h"

namespace camaralumo::testing {
namespace {

TEST(CncLinkMode, ConfiguredModesAreNormalisedWithTheirWarnings) {
    struct Case {
        std::string configured;
        std::string modo;
        std::string warning;  // empty: none
    };
    const std::vector<Case> cases = {
        {"bridge32", "bridge32", ""},
        {"  CONNECT ", "connect", ""},
        {"Attach", "bridge32",
         "Modo conexion CNC 'attach' es legado y no lee variables; usando bridge32."},
        {"Directo", "bridge32", "Modo conexion CNC no reconocido 'directo'; usando bridge32."},
        {"", "bridge32", "Modo conexion CNC no reconocido ''; usando bridge32."},
    };
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_EQ(normalizar_modo_conexion_cnc(c.configured), c.modo) << c.configured;
        if (c.warning.empty()) {
            EXPECT_TRUE(log.lines().empty()) << log.text();
        } else {
            EXPECT_EQ(log.matching("WARNING").size(), 1u);
            EXPECT_TRUE(log.contains(c.warning)) << log.text();
        }
    }
}

// Reset, load, render and run of a small job (in this order); their return codes.
std::vector<int> run_job(CncLink& link, const std::filesystem::path& job) {
    write_file(job, "G0 X0\n");
    return {link._cnc_reset(), link._cnc_load_job(job.string()), link._cnc_start_render_graph(),
            link._cnc_run_or_resume_job()};
}

class BridgeLinkTest : public ::testing::Test {
  protected:
    SimControl control;
    BridgeAppDir app;
    LogCapture log;
    TempDir work;
    CncLink link{CncLinkSettings{.modo = "bridge32",
                                 .path_cnc_ini = "/x/cnc.ini",
                                 .bridge_timeout_s = 1.0,
                                 .bridge_app_dir = app.path()}};
};

TEST_F(BridgeLinkTest, TheLinkCheckCreatesNoBridge) {
    EXPECT_FALSE(link._cnc_is_connected());
    EXPECT_EQ(link.bridge_client(), nullptr);
    EXPECT_TRUE(link.conectar_servidor());
    EXPECT_TRUE(link._cnc_is_connected());
    EXPECT_EQ(link.bridge_client()->ini_path(), "/x/cnc.ini");
    EXPECT_EQ(link.bridge_client()->response_timeout_s(), 1.0);
}

TEST_F(BridgeLinkTest, VariablesTravelBothWays) {
    ASSERT_TRUE(link.conectar_servidor());
    link._cnc_set(2721, -3.5);
    EXPECT_EQ(control.get(2721), -3.5);
    control.set(2017, 1.0);
    EXPECT_EQ(link._cnc_get(2017), 1.0);
}

TEST_F(BridgeLinkTest, FailedReadsGiveTheDefaultAndFailedWritesOnlyLog) {
    ASSERT_TRUE(link.conectar_servidor());
    EXPECT_EQ(link._cnc_get(7000, -2.0), -2.0);
    EXPECT_TRUE(log.contains("No se pudo leer variable 7000 => variable fuera de rango: 7000"))
        << log.text();
    link._cnc_set(7000, 1.0);
    EXPECT_TRUE(log.contains("No se pudo escribir variable 7000 => variable fuera de rango: 7000"));
    EXPECT_EQ(link._cnc_rc_text(99), "rc=99");
}

TEST_F(BridgeLinkTest, AReadTimeOutGivesTheDefaultAndTheNextReadStartsANewBridge) {
    std::optional<ScopedEnv> hang(std::in_place, "CNCSIM_BRIDGE_HANG_AFTER", "2");
    ASSERT_TRUE(link.conectar_servidor());  // is_connected + connect
    const auto first = link.bridge_client()->child();

    EXPECT_EQ(link._cnc_get(2017, -5.0), -5.0);
    EXPECT_TRUE(
        log.contains("No se pudo leer variable 2017 => Puente CNC x86 sin respuesta en 1.0 s"))
        << log.text();
    EXPECT_TRUE(first->exit_code().has_value());

    hang.reset();
    control.set(2017, 1.0);
    EXPECT_EQ(link._cnc_get(2017, -5.0), -5.0);  // a fresh bridge is not connected yet
    ASSERT_NE(link.bridge_client()->child(), nullptr);
    EXPECT_NE(link.bridge_client()->child()->pid(), first->pid());
    EXPECT_FALSE(link._cnc_is_connected());
    EXPECT_TRUE(link.conectar_servidor());
    EXPECT_EQ(link._cnc_get(2017, -5.0), 1.0);
}

TEST_F(BridgeLinkTest, JobCallsReachTheControlAndTheirFailuresReachTheCaller) {
    EXPECT_THROW(link._cnc_reset(), CncBridgeError);  // not connected
    ASSERT_TRUE(link.conectar_servidor());
    EXPECT_THROW(link._cnc_run_or_resume_job(), CncBridgeError);  // nothing loaded
    const auto job = work / "pieza.nc";
    EXPECT_EQ(run_job(link, job), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(control.calls(), (std::vector<std::string>{"connect /x/cnc.ini", "run", "reset",
                                                         "load_job bridge " + job.string(),
                                                         "start_render 0 0", "run"}));
}

TEST_F(BridgeLinkTest, DisconnectingOnlyForgetsAndStopEndsTheBridge) {
    ASSERT_TRUE(link.conectar_servidor());
    link.desconectar_servidor();
    EXPECT_TRUE(log.contains(
        "Conexion CNC liberada solo a nivel de aplicacion; no se llama a CncDisConnectServer."));
    EXPECT_TRUE(link._cnc_is_connected());
    const auto child = link.bridge_client()->child();
    link.detener_puente();
    EXPECT_EQ(link.bridge_client(), nullptr);
    EXPECT_EQ(child->exit_code(), 0);
    EXPECT_EQ(control.calls(), std::vector<std::string>{"connect /x/cnc.ini"});
    link.detener_puente();

    // A thread still winding down after the stop starts no new bridge: reads give
    // the default, writes only log, job calls fail.
    EXPECT_EQ(link._cnc_get(2017, -1.0), -1.0);
    link._cnc_set(2017, 0.0);
    EXPECT_THROW(link._cnc_reset(), std::exception);
    EXPECT_EQ(link.bridge_client(), nullptr);
    EXPECT_EQ(control.calls(), std::vector<std::string>{"connect /x/cnc.ini"});
}

class DirectLinkTest : public ::testing::Test {
  protected:
    CncLink make_link() {
        CncLinkSettings settings;
        settings.modo = "connect";
        settings.path_cnc_ini = "/x/cnc.ini";
        settings.api = &api;
        settings.connect_settle_s = 0.05;
        return CncLink(settings);
    }

    SimControl control;
    cncapi::CncApi api{platform::DynamicLibrary::load(sim_api_library())};
    LogCapture log;
    TempDir work;
};

TEST_F(DirectLinkTest, ConnectsOnceAndThenReusesTheConnection) {
    CncLink link = make_link();
    EXPECT_FALSE(link._cnc_is_connected());
    EXPECT_TRUE(link.conectar_servidor());
    EXPECT_TRUE(log.contains("CncConnectServer => CNC_RC_OK"));
    EXPECT_TRUE(log.contains("Conectado a CncServer."));
    EXPECT_TRUE(link.conectar_servidor());
    EXPECT_TRUE(log.contains("CncServer ya estaba conectado; reutilizo la conexion existente."));
    EXPECT_TRUE(link._cnc_is_connected());
    link.desconectar_servidor();
    EXPECT_EQ(control.calls(), std::vector<std::string>{"connect /x/cnc.ini"});  // no disconnect
}

TEST_F(DirectLinkTest, AFailedConnectionIsLoggedByTheCodesName) {
    struct Case {
        std::optional<std::string> forced_rc;
        bool control_running;
        std::string logged;
    };
    for (const Case& c :
         {Case{std::nullopt, false, "CncConnectServer => CNC_RC_ERR_SERVER_NOT_RUNNING"},
          Case{"77", true, "CncConnectServer => codigo: 77"}}) {
        LogCapture case_log;
        ScopedEnv rc("CNCSIM_CONNECT_RC", c.forced_rc);
        std::optional<ScopedEnv> nowhere;
        if (!c.control_running) nowhere.emplace("CNCSIM_SOCKET", (work / "nadie.sock").string());
        CncLink link = make_link();
        EXPECT_FALSE(link.conectar_servidor());
        EXPECT_TRUE(case_log.contains(c.logged)) << case_log.text();
        EXPECT_TRUE(case_log.contains("ERROR    | CNCMonitor | No se pudo conectar a CncServer."))
            << case_log.text();
    }
}

TEST_F(DirectLinkTest, VariablesAndReturnCodeTexts) {
    CncLink link = make_link();
    ASSERT_TRUE(link.conectar_servidor());
    link._cnc_set(2730, 12.5);
    EXPECT_EQ(control.get(2730), 12.5);
    control.set(2020, 1.0);
    EXPECT_EQ(link._cnc_get(2020), 1.0);
    EXPECT_EQ(link._cnc_rc_text(8), "CNC_RC_ERR");
    EXPECT_EQ(link._cnc_rc_text(-15), "CNC_RC_ERR_SERVER_NOT_RUNNING");  // the library's own code
    EXPECT_EQ(link._cnc_rc_text(26), "cdigo 26");   // the byte that is not UTF-8 is dropped
    EXPECT_EQ(link._cnc_rc_text(-100), "rc=-100");  // the library gave no text
}

TEST_F(DirectLinkTest, JobLoadingFallsBackToTheNarrowCall) {
    CncLink link = make_link();
    ASSERT_TRUE(link.conectar_servidor());
    const auto job = work / "pieza ñ.nc";
    write_file(job, "G0 X0\n");
    EXPECT_EQ(link._cnc_load_job(job.string()), 0);
    EXPECT_EQ(control.calls().back(), "load_job W " + job.string());

    // Not UTF-8: the wide call cannot take it, the narrow one gets the bytes.
    const std::string odd = (work / "pieza").string() + "\xff.nc";
    EXPECT_EQ(link._cnc_load_job(odd), cncapi::CNC_RC_ERR_FILEOPEN);
    EXPECT_EQ(control.calls().back().rfind("load_job A ", 0), 0u) << control.calls().back();

    // A NUL would cut the path short: neither call is made.
    const size_t calls = control.calls().size();
    EXPECT_EQ(link._cnc_load_job(std::string("/tmp/a\0b.nc", 11)), -1);
    EXPECT_TRUE(log.contains("Fallo al cargar job: la ruta del trabajo contiene un caracter nulo"))
        << log.text();
    EXPECT_EQ(control.calls().size(), calls);
}

TEST_F(DirectLinkTest, ResetRenderAndRunReturnTheLibrarysCodes) {
    CncLink link = make_link();
    ASSERT_TRUE(link.conectar_servidor());
    EXPECT_EQ(link._cnc_run_or_resume_job(), cncapi::CNC_RC_ERR_STATE);  // nothing loaded
    const auto job = work / "pieza.nc";
    EXPECT_EQ(run_job(link, job), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(control.state().at("title"), "CNC V5.3 - " + job.string());
}

// The command loop and a load workflow use the link at once: the library sees
// one call at a time (the substitute reports calls that overlap).
TEST_F(DirectLinkTest, CallsFromTwoThreadsReachTheLibraryOneAtATime) {
    CncLink link = make_link();
    ASSERT_TRUE(link.conectar_servidor());
    const auto job = work / "pieza.nc";
    write_file(job, "G0 X0\n");
    ScopedEnv hold("CNCSIM_CALL_HOLD_MS", "5");
    std::thread loop([&] {
        for (int i = 0; i < 40; ++i) {
            link._cnc_get(2021);
            link._cnc_is_connected();
        }
    });
    std::thread workflow([&] {
        for (int i = 0; i < 5; ++i) {
            link._cnc_set(2730, i);
            link._cnc_reset();
            link._cnc_load_job(job.string());
            link._cnc_start_render_graph(0, 0);
            link._cnc_run_or_resume_job();
            link._cnc_rc_text(0);
        }
    });
    loop.join();
    workflow.join();
    const auto calls = control.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "run"), 5);
    for (const auto& call : calls) EXPECT_NE(call.rfind("overlap", 0), 0u) << call;
}

TEST(DirectLinkWithoutLibrary, ConnectingReportsTheFailure) {
    LogCapture log;
    CncLinkSettings settings;
    settings.modo = "connect";  // and no library given
    CncLink link(settings);
    EXPECT_FALSE(link.conectar_servidor());
    EXPECT_TRUE(log.contains("Excepcion al conectar con CncServer: la biblioteca CNC no se cargo"))
        << log.text();
    EXPECT_FALSE(link._cnc_is_connected());
    EXPECT_EQ(link._cnc_get(1, 4.0), 4.0);
    EXPECT_EQ(link._cnc_load_job("/x.nc"), -1);
}

TEST(MacroClient, WaitsForAVariableToReturnToAValue) {
    SimControl control;
    const std::string macro = sim_macro_exe().string();
    control.set(2017, 1.0);
    EXPECT_EQ(run_program({macro, "wait", "2017", "0", "--timeout", "0.3"}), 1);
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        control.set(2017, 0.0);
    });
    EXPECT_EQ(run_program({macro, "wait", "2017", "0", "--timeout", "5"}), 0);
    writer.join();
    EXPECT_EQ(run_program({macro, "set", "2021", "1"}), 0);
    std::string out;
    EXPECT_EQ(run_program({macro, "get", "2021"}, &out), 0);
#ifdef _WIN32
    EXPECT_EQ(out, "1\r\n");  // a console program's text output
#else
    EXPECT_EQ(out, "1\n");
#endif
    EXPECT_EQ(run_program({macro, "get", "6000"}), 105);  // CLI11: value out of range
}

}  // namespace
}  // namespace camaralumo::testing
