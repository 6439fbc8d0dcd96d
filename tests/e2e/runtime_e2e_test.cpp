// CamaraLumo against the simulated CNC control, driven as the machine's macros
// drive it: the macro client sets a request variable and waits for the runtime
// to clear it, then reads the results. Each test has its own virtual display,
// on which the control shows its window titled with the loaded job.
#include <gtest/gtest.h>

#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "camera/platform/process_launch.h"
#include "tests/e2e/machine.h"
#include "tests/runtime/runtime_test_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_display.h"

namespace camaralumo {
namespace {

using e2e::Machine;

using platform::LaunchedProcess;
using platform::LaunchOptions;
using testing::count_messages;
using testing::TempDir;
using testing::VirtualDisplay;
using testing::wait_until;

constexpr int kUno = 2017, kLectura = 2020, kCarga = 2021, kDx = 2721, kDy = 2722;
const std::vector<int> kMarkVars = {2730, 2731, 2732, 2733, 2734, 2735, 2736, 2737};

// The lines of a job with its fiducial block (from "M6 T99" to "M5") and an
// accented comment; `marks` G1 lines in the block.
std::vector<std::string> job_lines(int marks) {
    std::vector<std::string> lines = {"(Pieza de prueba - Diseño)", "G21", "M6 T99", "G0 X0 Y0"};
    const std::vector<std::string> g1 = {"G1 X10 Y20", "G1 X110 Y20", "G1 X110 Y90", "G1 X10 Y90"};
    for (int i = 0; i < marks; ++i) lines.push_back(g1[static_cast<size_t>(i)]);
    for (const char* line : {"M5", "M6 T1", "G1 X50 Y50", "M30"}) lines.emplace_back(line);
    return lines;
}

// "ñ" as Windows-1252 writes it.
std::string to_cp1252(std::string text) {
    for (size_t at; (at = text.find("ñ")) != std::string::npos;) text.replace(at, 2, "\xF1");
    return text;
}

struct Encoding {
    const char* label;
    const char* bom;
    bool cp1252;
    const char* eol;
};

std::string job_bytes(const Encoding& e, const std::vector<std::string>& lines) {
    std::string out = e.bom;
    for (const auto& line : lines) out += (e.cp1252 ? to_cp1252(line) : line) + e.eol;
    return out;
}

// The same job as the runtime stamps it: the fiducial block commented.
std::vector<std::string> stamped_body(std::vector<std::string> lines) {
    bool in_block = false;
    for (auto& line : lines) {
        if (line == "M6 T99") in_block = true;
        if (in_block) {
            if (line == "M5") in_block = false;
            line = "; " + line;
        }
    }
    return lines;
}

class RuntimeE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!VirtualDisplay::available()) GTEST_SKIP() << "Xvfb is not installed";
        display = std::make_unique<VirtualDisplay>();
    }

    std::unique_ptr<Machine> start(const std::string& name, const std::filesystem::path& job,
                                   const Machine::Settings& settings = {}) {
        return std::make_unique<Machine>(dir / name, display->name(), job, settings);
    }

    TempDir dir;
    std::unique_ptr<VirtualDisplay> display;
};

// ---- reading the job's marks --------------------------------------------------------

TEST_F(RuntimeE2E, ReadingTheJobStampsItOnceInItsOwnEncodingAndWritesTheMarks) {
    const std::vector<Encoding> encodings = {
        {"UTF-8", "", false, "\n"},
        {"UTF-8 with mark", "\xEF\xBB\xBF", false, "\r\n"},
        {"Windows-1252", "", true, "\r\n"},
        {"CR-terminated", "", false, "\r"},
    };
    const std::vector<double> marks = {10, 20, 110, 20, 110, 90, 10, 90};
    int n = 0;
    for (const auto& e : encodings) {
        const auto folder = dir / ("job" + std::to_string(++n));
        std::filesystem::create_directories(folder);
        const auto job = folder / "pieza ñ.nc";
        const std::string original = job_bytes(e, job_lines(4));
        testing::write_file(job, original);
        auto machine = start("run" + std::to_string(n), job);

        ASSERT_TRUE(machine->request(kLectura)) << e.label;
        EXPECT_EQ(machine->get_all(kMarkVars), marks) << e.label;
        const std::string stamped = testing::read_file(job);
        const std::string header_start = std::string(e.bom) + "; XY4@";
        ASSERT_EQ(stamped.rfind(header_start, 0), 0u) << e.label;
        const size_t header_end = stamped.find(e.eol);
        ASSERT_NE(header_end, std::string::npos) << e.label;
        EXPECT_NE(stamped.substr(0, header_end).find(": 10,20 | 110,20 | 110,90 | 10,90"),
                  std::string::npos)
            << e.label;
        Encoding body = e;
        body.bom = "";
        EXPECT_EQ(stamped.substr(header_end + std::string(e.eol).size()),
                  job_bytes(body, stamped_body(job_lines(4))))
            << e.label;
        EXPECT_EQ(testing::read_file(folder / "pieza ñ.nc.camaralumo.bak"), original) << e.label;

        // A second reading finds the header and changes nothing.
        for (const int v : kMarkVars) machine->set(v, 0);
        ASSERT_TRUE(machine->request(kLectura)) << e.label;
        EXPECT_EQ(machine->get_all(kMarkVars), marks) << e.label;
        EXPECT_EQ(testing::read_file(job), stamped) << e.label;
        // (The answer is logged after the clear the macro waits for.)
        EXPECT_TRUE(machine->logged_eventually(
            "🟢 G1 capturados: [(10.0, 20.0), (110.0, 20.0), (110.0, 90.0), (10.0, 90.0)] | "
            "Archivo procesado: " +
                job.string(),
            2))
            << e.label;
    }
}

TEST_F(RuntimeE2E, AJobWithThreeMarksGivesPaddedResultsStaysUntouchedAndCannotBeStarted) {
    const auto job = dir / "tres.nc";
    const std::string original = job_bytes({"UTF-8", "", false, "\n"}, job_lines(3));
    testing::write_file(job, original);
    auto machine = start("run", job);

    ASSERT_TRUE(machine->request(kLectura));
    EXPECT_EQ(machine->get_all(kMarkVars),
              (std::vector<double>{10, 20, 110, 20, 110, 90, 9999, 9999}));
    EXPECT_EQ(testing::read_file(job), original);
    EXPECT_FALSE(std::filesystem::exists(dir / "tres.nc.camaralumo.bak"));
    EXPECT_EQ(
        machine->logged("Trabajo no modificado: se esperaban 4 coordenadas y se obtuvieron 3"), 1);

    // A mark at 9999: the load request is refused before anything reaches the control.
    ASSERT_TRUE(machine->request(kCarga));
    EXPECT_TRUE(machine->logged_eventually("⛔ Operación cancelada: hay coordenadas 9999"));
    EXPECT_EQ(machine->job_calls(), std::vector<std::string>{});
    EXPECT_EQ(machine->get(kCarga), 0.0);
}

// ---- loading and starting the job ----------------------------------------------------

// In both link modes: through the real bridge and the bridge's library (the
// control records its loads as "x86 W"), and through the API library loaded
// into the runtime.
TEST_F(RuntimeE2E, TheLoadRequestResetsLoadsRendersAndStartsTheStampedJob) {
    struct Mode {
        const char* name;
        const char* load_call;
    };
    for (const Mode mode : {Mode{"bridge32", "load_job x86 W "}, Mode{"connect", "load_job W "}}) {
        const auto job = dir / (std::string(mode.name) + ".nc");
        testing::write_file(job, job_bytes({"UTF-8", "", false, "\n"}, job_lines(4)));
        Machine::Settings settings;
        settings.extra_cnc = std::string("modo_conexion = ") + mode.name + "\n";
        auto machine = start(mode.name, job, settings);

        ASSERT_TRUE(machine->request(kLectura)) << mode.name;
        ASSERT_TRUE(machine->request(kCarga)) << mode.name;
        EXPECT_EQ(machine->job_calls(),
                  (std::vector<std::string>{"reset", mode.load_call + job.string(),
                                            "start_render 0 0", "run"}))
            << mode.name;
        EXPECT_EQ(machine->get(kCarga), 0.0) << mode.name;
        EXPECT_EQ(
            machine->logged("🟦 Orden de carga/ejecución recibida. Job='" + job.string() + "'"),
            1)
            << mode.name;
        EXPECT_EQ(machine->logged("✅ Job cargado: " + job.string()), 1) << mode.name;
        EXPECT_EQ(machine->logged("CncRunOrResumeJob => CNC_RC_OK"), 1) << mode.name;
    }
}

// ---- measuring one mark without a camera -----------------------------------------------

// A long retrigger interval: a request that the macro holds at 1 after its answer
// is not measured again but cleared by the watchdog after three cycles.
TEST_F(RuntimeE2E, AMeasureRequestWithoutCameraIsAnswered9999AndAHeldOneIsClearedByTheWatchdog) {
    const auto job = dir / "pieza.nc";
    testing::write_file(job, job_bytes({"UTF-8", "", false, "\n"}, job_lines(4)));
    Machine::Settings settings;
    // A period long enough for the macro to set 1 again before the next cycle,
    // even on a busy machine; otherwise the held request would be a new edge.
    settings.variable_period_s = 0.6;
    settings.extra_cnc = "uno_retrigger_ms = 10000\nuno_watchdog_cycles = 3\n";
    auto machine = start("run", job, settings);

    machine->set(kDx, 1.5);
    machine->set(kDy, 1.5);
    ASSERT_TRUE(machine->request(kUno));  // answered once the 2.5 s frame wait has run out
    EXPECT_EQ(machine->get(kDx), 9999.0);
    EXPECT_EQ(machine->get(kDy), 9999.0);
    EXPECT_EQ(machine->logged("No se recibio un fotograma nuevo para el disparo 2017."), 1);
    EXPECT_TRUE(machine->logged_eventually("🟢 (1 circulo / EDGE) dx=9999, dy=9999"));

    ASSERT_TRUE(machine->request(kUno));  // held at 1 again right after the answer
    EXPECT_EQ(
        machine->logged("⚠️ 2017 lleva alta 3 ciclos; watchdog fuerza clear a 0 para rearmar."),
        1);
    EXPECT_EQ(machine->logged("🟢 (1 circulo /"), 1);  // no new measurement
}

}  // namespace
}  // namespace camaralumo
