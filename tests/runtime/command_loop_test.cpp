// The command-variable loop and the load workflow of CNCMonitor, one cycle at a
// time, against a CNC link in this process.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "camera/core/ini_configuracion.h"
#include "camera/core/logger.h"
#include "camera/core/logger_setup.h"
#include "runtime/cnc_monitor.h"
#include "tests/runtime/fake_cnc.h"
#include "tests/runtime/runtime_test_support.h"
#include "tests/support/temp_dir.h"

namespace camaralumo {
namespace {

using testing::count_messages;
using testing::FakeCnc;
using testing::find_message;
using testing::TempDir;
using testing::wait_until;
using Calls = std::vector<std::string>;

constexpr int kCamara = 2015, kCirculos = 2016, kUno = 2017, kLectura = 2020, kCarga = 2021;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Four marks in the fiducial block, in the order (10,20), (110,20), (110,90), (10,90).
constexpr const char* kFourMarkJob =
    "G21\nM6 T99\nG0 X0 Y0\nG1 X10 Y20\nG1 X110 Y20\nG1 X110 Y90\nG1 X10 Y90\nM5\n"
    "M6 T1\nG1 X50 Y50\nM30\n";

// A camera view that publishes a new frame every 10 ms, as the camera loop does.
void publish_frames(CNCMonitor& m, Event& stop) {
    while (!stop.wait_for(0.01)) m.latest_frame.publish(std::make_shared<CameraFrame>());
    m.latest_frame.clear();
}

class CommandLoopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Cases run one after another in one process where CTest does not start
        // each on its own (the Windows build): the last case's file goes first.
        logger().set_file_sink(nullptr);
        setup_logger_basics(logger(), log_path);
        write_ini();
    }

    void TearDown() override {
        if (monitor) {
            monitor->stop_vars.set();
            monitor->confirmar_camera_cerrada();
            EXPECT_TRUE(monitor->wait_for_workflows(10.0));
        }
        // Windows removes no open file: the case's folder would stay behind.
        logger().set_file_sink(nullptr);
    }

    // A fast loop; a load workflow waits only 0.2 s between render and start.
    void write_ini(std::string_view extra_cnc = "",
                   const std::string& render = "render_wait_s = 0\n") {
        testing::write_file(
            ini_path,
            testing::runtime_ini(log_path, 0.05, 0.0,
                                 "tiempo_check_variables_servidor = 0.02\n" + render, extra_cnc));
    }

    CNCMonitor& make_monitor() {
        monitor = std::make_unique<CNCMonitor>(ini_path, [this](const CncLinkSettings&) {
            auto fake = std::make_unique<FakeCnc>();
            cnc = fake.get();
            return fake;
        });
        monitor->set_loaded_job_lookup([this] { return loaded_job; });
        return *monitor;
    }

    // A monitor whose camera view publishes frames and whose measurement answers (2.0, -1.0).
    CNCMonitor& make_measuring_monitor() {
        make_monitor();
        monitor->set_camera_loop([this](Event& stop) { publish_frames(*monitor, stop); });
        monitor->set_mark_measurer([this] {
            ++measurements;
            return MarkOffset{2.0, -1.0};
        });
        cnc->put(kCamara, 1);
        return *monitor;
    }

    void cycle() { monitor->_var_loop_cycle(); }

    std::vector<std::string> messages() const { return testing::log_messages(log_path); }
    int logged(std::string_view text) const { return count_messages(messages(), text); }

    TempDir dir;
    std::filesystem::path ini_path = dir / "camera_config.ini";
    std::filesystem::path log_path = dir / "monitor.log";
    std::unique_ptr<CNCMonitor> monitor;
    FakeCnc* cnc = nullptr;
    std::string loaded_job;
    std::atomic<int> measurements{0};
};

// ---- reading the commands ------------------------------------------------------------

TEST_F(CommandLoopTest, CommandValuesAreTruncatedBeforeTheyAreCompared) {
    make_monitor();
    const std::vector<std::pair<double, bool>> cases = {{1.0, true},  {1.9, true},   {0.99, false},
                                                        {2.0, false}, {-1.0, false}, {0.0, false}};
    for (const auto& [value, on] : cases) {
        cnc->put(kCirculos, value);
        cycle();
        EXPECT_EQ(monitor->deteccion_circulos, on) << value;
    }
}

TEST_F(CommandLoopTest, AValueThatIsNoNumberDropsTheLinkAndCountsTheCommandsAsZero) {
    make_monitor();
    cnc->put(kCirculos, 1);
    cnc->put(kLectura, 1);
    cnc->put(kCamara, kNaN);
    cycle();
    EXPECT_FALSE(monitor->servidor_conectado);
    EXPECT_FALSE(monitor->deteccion_circulos);
    EXPECT_EQ(logged("Error al leer variables: cannot convert float NaN to integer"), 1);
    EXPECT_EQ(cnc->reads(kCirculos), 0);  // the reading stopped there
    EXPECT_EQ(cnc->reads(kCarga), 1);     // but the load variable is read on its own
    EXPECT_EQ(cnc->calls(), Calls{});     // the read-job request counted as 0
    EXPECT_EQ(cnc->reads(2030), 1);       // the rest of the cycle went on

    // The load variable alone: it counts as 0 and nothing else changes.
    cnc->put(kCamara, 0);
    cnc->put(kCarga, std::numeric_limits<double>::infinity());
    cycle();
    EXPECT_TRUE(monitor->servidor_conectado);
    EXPECT_TRUE(monitor->deteccion_circulos);
    EXPECT_EQ(logged("Error al leer variables"), 1);
    EXPECT_EQ(monitor->_prev_carga_trabajo, 0);
}

// A load request still raised while another command reads as no number is no
// new rising edge: a second load workflow must not start.
TEST_F(CommandLoopTest, AValueThatIsNoNumberDoesNotMakeARaisedLoadRequestLookNew) {
    make_monitor();
    cnc->put(kCarga, 1);
    cycle();
    EXPECT_EQ(logged("No se puede cargar: no hay última ruta guardada ni ruta actual."), 1);
    for (int variable : {kCamara, kCirculos, kUno, kLectura}) {
        SCOPED_TRACE(variable);
        cnc->put(variable, kNaN);
        cycle();
        EXPECT_EQ(monitor->_prev_carga_trabajo, 1);
        cnc->put(variable, 0);
        cycle();
        EXPECT_EQ(logged("No se puede cargar: no hay última ruta guardada ni ruta actual."), 1);
    }
}

TEST_F(CommandLoopTest, ALinkThatIsDownClosesTheViewReadsNothingAndWarnsOnceIn30Seconds) {
    make_monitor();
    monitor->set_camera_loop([](Event& stop) { stop.wait(); });
    cnc->put(kCamara, 1);
    cycle();
    ASSERT_TRUE(monitor->camera_running());

    cnc->connected = false;
    cnc->put(kLectura, 1);
    const int reads_before = cnc->reads(kLectura);
    for (int i = 0; i < 3; ++i) cycle();
    EXPECT_FALSE(monitor->servidor_conectado);
    EXPECT_FALSE(monitor->camera_running());
    EXPECT_EQ(cnc->reads(kLectura), reads_before);
    EXPECT_EQ(logged("Servidor CNC no conectado"), 1);
    EXPECT_EQ(monitor->_prev_lectura_trabajo, 0);

    // Back up: the request set meanwhile is an edge, since 0 was the last value seen.
    cnc->connected = true;
    cycle();
    EXPECT_EQ(cnc->value(kLectura), 0.0);
}

TEST_F(CommandLoopTest, AFailureOfACycleIsLoggedAndTheLoopGoesOnUntilItsStopEvent) {
    make_monitor();
    cnc->link_check_throws = true;
    Event stop;
    std::thread loop([&] { monitor->var_loop(stop); });
    ASSERT_TRUE(
        wait_until([&] { return logged("Error en var_loop: consulta de enlace rota") >= 2; }));
    cnc->link_check_throws = false;
    cnc->put(kCirculos, 1);
    ASSERT_TRUE(wait_until([&] { return monitor->deteccion_circulos.load(); }));
    stop.set();
    loop.join();
}

// ---- Hough overrides ---------------------------------------------------------------

TEST_F(CommandLoopTest, HoughOverridesBuildANewMapFromTheConfiguredValues) {
    make_monitor();
    struct Case {
        const char* label;
        std::array<double, 6> vars;
        HoughSettings expected;
    };
    // Configured: 1.2, 20, 100, 30, 8, 16.
    const std::vector<Case> cases = {
        {"all 0", {0, 0, 0, 0, 0, 0}, {1.2, 20, 100, 30, 8, 16}},
        {"all set", {150, 25, 120, 40, 5, 30}, {1.5, 25, 120, 40, 5, 30}},
        {"truncated", {150.9, 25.7, 0.5, 40, 5, 30.2}, {1.5, 25, 100, 40, 5, 30}},
        {"negatives", {-150, -1, -1, -1, -1, -1}, {1.2, 20, 100, 30, 8, -1}},
    };
    for (const auto& c : cases) {
        for (size_t i = 0; i < 6; ++i) cnc->put(HOUGH_OVERRIDE_VARS[i], c.vars[i]);
        const auto before = monitor->parametros_hough.load();
        const HoughSettings old_values = *before;
        cycle();
        const auto after = monitor->parametros_hough.load();
        EXPECT_EQ(*after, c.expected) << c.label;
        EXPECT_NE(before.get(), after.get()) << c.label;  // replaced, not changed in place
        EXPECT_EQ(*before, old_values) << c.label;
    }
}

TEST_F(CommandLoopTest, AnOverrideThatIsNoNumberKeepsThePreviousMap) {
    make_monitor();
    cnc->put(CNC_VAR_DP_X100, 200);
    cycle();
    const auto kept = monitor->parametros_hough.load();
    cnc->put(CNC_VAR_MINDIST, kNaN);
    cycle();
    EXPECT_EQ(monitor->parametros_hough.load().get(), kept.get());
    EXPECT_EQ(kept->dp, 2.0);
    EXPECT_EQ(logged("Error leyendo parámetros OCV (2030..2035): cannot convert float NaN"), 1);
}

TEST_F(CommandLoopTest, TheConfiguredHoughValuesAreReadAtEveryCycle) {
    make_monitor();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    update_camera_config(ini_path, {{"Captura_Marcas", {{"mindist", "33"}}}});
    ASSERT_FALSE(monitor->_reload_camera_config_if_idle());  // loaded once it stays the same
    ASSERT_TRUE(monitor->_reload_camera_config_if_idle());
    EXPECT_EQ(monitor->parametros_hough.load()->minDist, 33);  // the reload builds it too
    cnc->put(CNC_VAR_PARAM2, 44);
    cycle();
    EXPECT_EQ(monitor->parametros_hough.load()->minDist, 33);
    EXPECT_EQ(monitor->parametros_hough.load()->param2, 44);
}

// ---- measuring one mark --------------------------------------------------------------

TEST_F(CommandLoopTest, AMeasureRequestWritesBothResultsBeforeItIsCleared) {
    make_measuring_monitor();
    cnc->put(kUno, 1);
    cycle();  // the view is opened by this cycle; the frame wait then finds a new frame
    EXPECT_EQ(cnc->take_calls(), (Calls{"set 2721 2", "set 2722 -1", "set 2017 0"}));
    EXPECT_EQ(measurements, 1);
    EXPECT_EQ(logged("🟢 (1 circulo / EDGE) dx=2.0, dy=-1.0"), 1);
    cycle();  // cleared: nothing more
    EXPECT_EQ(cnc->take_calls(), Calls{});
    EXPECT_EQ(measurements, 1);
}

TEST_F(CommandLoopTest, ARequestHeldAtOneIsMeasuredAgainOnceTheRetriggerTimeHasPassed) {
    write_ini("uno_retrigger_ms = 50\n");
    make_measuring_monitor();
    cnc->put(kUno, 1);
    for (int i = 0; i < 3; ++i) {
        cycle();
        cnc->put(kUno, 1);  // the macro holds it
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    EXPECT_EQ(measurements, 3);
    EXPECT_EQ(logged("🟢 (1 circulo / EDGE)"), 1);
    EXPECT_EQ(logged("🟢 (1 circulo / LEVEL_TIMEOUT)"), 2);
    EXPECT_EQ(logged("watchdog"), 0);
}

TEST_F(CommandLoopTest, TheWatchdogClearsARequestHeldWithinTheRetriggerTime) {
    write_ini("uno_retrigger_ms = 10000\nuno_watchdog_cycles = 5\n");
    make_measuring_monitor();
    cnc->put(kUno, 1);
    cycle();
    ASSERT_EQ(measurements, 1);
    cnc->take_calls();
    for (int i = 1; i <= 5; ++i) {
        cnc->put(kUno, 1);
        cycle();
        EXPECT_EQ(cnc->take_calls(), i < 5 ? Calls{} : Calls{"set 2017 0"}) << "cycle " << i;
    }
    EXPECT_EQ(logged("⚠️ 2017 lleva alta 5 ciclos; watchdog fuerza clear a 0 para rearmar."),
              1);
    EXPECT_EQ(measurements, 1);

    // Still 1 right after the clear: no edge, since 1 was the last value seen.
    cnc->put(kUno, 1);
    cycle();
    EXPECT_EQ(measurements, 1);
    // Seen at 0 in between: the next 1 is an edge.
    cnc->put(kUno, 0);
    cycle();
    cnc->put(kUno, 1);
    cycle();
    EXPECT_EQ(measurements, 2);
    EXPECT_EQ(logged("🟢 (1 circulo / EDGE)"), 2);
}

TEST_F(CommandLoopTest, WithoutAFreshFrameTheAnswerIs9999) {
    make_monitor();
    monitor->stop_vars.set();  // ends the frame wait at once
    cnc->put(kUno, 1);
    cycle();
    EXPECT_EQ(cnc->take_calls(), (Calls{"set 2721 9999", "set 2722 9999", "set 2017 0"}));
    EXPECT_EQ(logged("No se recibio un fotograma nuevo para el disparo 2017."), 1);
    EXPECT_EQ(logged("🟢 (1 circulo / EDGE) dx=9999, dy=9999"), 1);
}

TEST_F(CommandLoopTest, TheFreshFrameWaitWantsANewerFrameAtMostOneSecondOld) {
    make_monitor();
    auto& slot = monitor->latest_frame;
    slot.publish(std::make_shared<CameraFrame>());
    const long long first = slot.sequence();
    EXPECT_FALSE(monitor->_wait_for_fresh_frame(first, 0.05));  // not newer
    EXPECT_TRUE(monitor->_wait_for_fresh_frame(first - 1, 0.05));
    slot.publish(std::make_shared<CameraFrame>(), monotonic_now() - 1.5);
    EXPECT_FALSE(monitor->_wait_for_fresh_frame(first, 0.05));  // too old
    slot.clear();
    EXPECT_FALSE(monitor->_wait_for_fresh_frame(first - 1, 0.05));  // no frame
}

// ---- reading the job's marks ------------------------------------------------------------

TEST_F(CommandLoopTest, AReadJobRequestIsAnsweredOnceWithTheMarksBeforeTheClear) {
    make_monitor();
    loaded_job = (dir / "pieza.nc").string();
    testing::write_file(loaded_job, kFourMarkJob);
    cnc->put(kLectura, 1);
    cycle();
    EXPECT_EQ(cnc->take_calls(),
              (Calls{"set 2730 10", "set 2731 20", "set 2732 110", "set 2733 20", "set 2734 110",
                     "set 2735 90", "set 2736 10", "set 2737 90", "set 2020 0"}));
    EXPECT_EQ(monitor->_ultimo_trabajo_path, loaded_job);
    cnc->put(kLectura, 1);  // held at 1 by the macro: not acted on again
    cycle();
    EXPECT_EQ(cnc->take_calls(), Calls{});
}

TEST_F(CommandLoopTest, AReadJobRequestWithoutAJobWrites9999EverywhereThenClears) {
    make_monitor();
    cnc->put(kLectura, 1);
    cycle();
    Calls expected;
    for (int v = 2730; v <= 2737; ++v) expected.push_back("set " + std::to_string(v) + " 9999");
    expected.push_back("set 2020 0");
    EXPECT_EQ(cnc->take_calls(), expected);
    EXPECT_EQ(logged("Ruta de trabajo vacia: no se pudo extraer del titulo de EdingCNC."), 1);
}

// ---- load requests and the load workflow ------------------------------------------

TEST_F(CommandLoopTest, ALoadRequestWithoutAnyJobPathIsLoggedAndLeftSet) {
    make_monitor();
    cnc->put(kCarga, 1);
    cycle();
    cycle();
    EXPECT_EQ(logged("No se puede cargar: no hay última ruta guardada ni ruta actual."), 1);
    EXPECT_EQ(cnc->value(kCarga), 1.0);
    EXPECT_EQ(cnc->calls(), Calls{});
}

TEST_F(CommandLoopTest, ALoadRequestPrefersTheLastJobReadOverTheOneShownNow) {
    make_monitor();
    for (int v = 2730; v <= 2737; ++v) cnc->put(v, 1.0);
    const std::string read_job = (dir / "leido.nc").string();
    testing::write_file(read_job, "G1 X1 Y1\n");
    monitor->_ultimo_trabajo_path = read_job;
    loaded_job = (dir / "otro.nc").string();
    cnc->put(kCarga, 1);
    cycle();
    EXPECT_EQ(logged("🟦 Orden de carga/ejecución recibida. Job='" + read_job + "'"), 1);
    ASSERT_TRUE(monitor->wait_for_workflows(5.0));
    EXPECT_EQ(cnc->calls(), (Calls{"reset", "load " + read_job, "render 0 0", "run", "set 2021 0",
                                   "set 2021 0"}));
    EXPECT_EQ(cnc->value(kCarga), 0.0);
}

struct WorkflowCase {
    const char* label;
    bool marks_ready;
    bool readable;
    bool reset_fails;
    int load_rc;
    bool render_fails;
    Calls sent;  // before the final clear of the load variable
    const char* logged;
};

TEST_F(CommandLoopTest, TheLoadWorkflowStopsAtItsFirstFailureAndAlwaysClearsTheLoadVariable) {
    const std::vector<WorkflowCase> cases = {
        {"a mark missing",
         false,
         true,
         false,
         0,
         false,
         {"set 2021 0"},
         "⛔ Operación cancelada: hay coordenadas 9999 en X1..Y4. No se hará "
         "Reset/Load/Render/Start."},
        {"no job file",
         true,
         false,
         false,
         0,
         false,
         {},
         "No hay ruta válida de trabajo para cargar: '"},
        {"reset fails", true, true, true, 0, false, {}, "Excepción en CncReset: reset rechazado"},
        {"load refused",
         true,
         true,
         false,
         3,
         false,
         {"reset", "load JOB"},
         "CncLoadJob falló (rc=3) para '"},
        {"render fails",
         true,
         true,
         false,
         0,
         true,
         {"reset", "load JOB"},
         "Excepción en CncStartRenderGraph: render rechazado"},
        {"all well",
         true,
         true,
         false,
         0,
         false,
         {"reset", "load JOB", "render 0 0", "run", "set 2021 0"},
         "CncRunOrResumeJob => rc=0"},
    };
    make_monitor();
    const std::string job = (dir / "pieza.nc").string();
    for (const auto& c : cases) {
        std::filesystem::remove(job);
        if (c.readable) testing::write_file(job, kFourMarkJob);
        for (int v = 2730; v <= 2737; ++v) cnc->put(v, v == 2735 && !c.marks_ready ? 9999.0 : 5.0);
        cnc->reset_fails = c.reset_fails;
        cnc->load_rc = c.load_rc;
        cnc->render_fails = c.render_fails;
        cnc->put(kCarga, 1);
        cnc->take_calls();
        const int before = logged(c.logged);

        monitor->_workflow_cargar_render_y_start(job);

        Calls expected;
        for (const auto& call : c.sent)
            expected.push_back(call == "load JOB" ? "load " + job : call);
        expected.push_back("set 2021 0");
        EXPECT_EQ(cnc->take_calls(), expected) << c.label;
        EXPECT_EQ(cnc->value(kCarga), 0.0) << c.label;
        EXPECT_EQ(logged(c.logged), before + 1) << c.label;
    }
}

TEST_F(CommandLoopTest, TheStartFollowsTheRenderAfterTheRenderWaitInStepsOfAFifthOfASecond) {
    struct Case {
        const char* wait;
        const char* timeout;
        double at_least_s;
        double at_most_s;  // generous, but below what ignoring the smaller setting would give
    };
    for (const Case c : {Case{"0", "8.0", 0.2, 0.9}, Case{"0.5", "8.0", 0.5, 0.95},
                         Case{"1.0", "0.1", 0.2, 0.7}}) {
        write_ini("", std::string("render_wait_s = ") + c.wait +
                          "\nrender_timeout_s = " + c.timeout + "\n");
        make_monitor();
        for (int v = 2730; v <= 2737; ++v) cnc->put(v, 5.0);
        cnc->put(kCarga, 1);
        const std::string job = (dir / "pieza.nc").string();
        testing::write_file(job, kFourMarkJob);
        monitor->_workflow_cargar_render_y_start(job);
        const double reset_to_load = cnc->time_of("load " + job) - cnc->time_of("reset");
        const double render_to_run = cnc->time_of("run") - cnc->time_of("render 0 0");
        EXPECT_GE(reset_to_load, 0.5) << c.wait;
        EXPECT_GE(render_to_run, c.at_least_s) << c.wait << " / " << c.timeout;
        EXPECT_LT(render_to_run, c.at_most_s) << c.wait << " / " << c.timeout;
    }
}

// A workflow that waits 1.5 s between render and start, started by the
// machine's request, with the four marks set and a readable job.
class RunningLoadTest : public CommandLoopTest {
  protected:
    void SetUp() override {
        CommandLoopTest::SetUp();
        write_ini("", "render_wait_s = 1.5\n");
        make_monitor();
        for (int v = 2730; v <= 2737; ++v) cnc->put(v, 5.0);
        testing::write_file(job, kFourMarkJob);
        loaded_job = job;
        cnc->put(kCarga, 1);
        cycle();
        ASSERT_TRUE(wait_until([this] { return cnc->time_of("render 0 0") >= 0; }));
    }
    std::string job = (dir / "pieza.nc").string();
};

TEST_F(RunningLoadTest, ASecondLoadWhileOneRunsIsRefusedAndTheFirstEndsAlone) {
    // A new rising edge while the first runs, and a direct second call.
    cnc->put(kCarga, 0);
    cycle();
    cnc->put(kCarga, 1);
    cycle();
    monitor->_workflow_cargar_render_y_start(job);
    EXPECT_TRUE(wait_until(
        [this] { return logged("⛔ Ya hay una carga en curso; se ignora la orden para '") == 2; }));
    EXPECT_EQ(cnc->value(kCarga), 1.0) << "a refused workflow leaves the variable to the first";
    ASSERT_TRUE(monitor->wait_for_workflows(10.0));
    EXPECT_EQ(cnc->take_calls(),
              (Calls{"reset", "load " + job, "render 0 0", "run", "set 2021 0", "set 2021 0"}));

    // Once it has ended, the next request runs again.
    cnc->put(kCarga, 1);
    monitor->_workflow_cargar_render_y_start(job);
    EXPECT_EQ(cnc->take_calls(),
              (Calls{"reset", "load " + job, "render 0 0", "run", "set 2021 0", "set 2021 0"}));
}

TEST_F(RunningLoadTest, ALoadWithdrawnBeforeTheStartDoesNotStartTheJob) {
    cnc->put(kCarga, 0);  // the machine takes its request back
    ASSERT_TRUE(monitor->wait_for_workflows(10.0));
    EXPECT_EQ(cnc->take_calls(), (Calls{"reset", "load " + job, "render 0 0", "set 2021 0"}));
    EXPECT_EQ(logged("⛔ Orden de carga retirada (variable 2021 = 0): no se inicia el trabajo '" +
                     job + "'."),
              1);
}

TEST_F(RunningLoadTest, AStopBeforeTheStartEndsTheWaitAndDoesNotStartTheJob) {
    monitor->stop_all.set();
    monitor->stop_vars.set();
    // The wait ends with the stop, well before the 1.5 s it had left.
    ASSERT_TRUE(monitor->wait_for_workflows(1.0));
    EXPECT_EQ(cnc->take_calls(), (Calls{"reset", "load " + job, "render 0 0", "set 2021 0"}));
    EXPECT_EQ(logged("⛔ Parada en curso: no se inicia el trabajo '" + job + "'."), 1);
}

}  // namespace
}  // namespace camaralumo
