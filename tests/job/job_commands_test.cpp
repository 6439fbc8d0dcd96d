// The job side of the read-job and load commands, over a recording stand-in
// for the CNC's user variables.
#include "runtime/job/job_commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "camera/platform/files.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace camaralumo::job {
namespace {

using testing::LogCapture;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Reads come from values and set updates the same map, so a later get sees what was written.
class RecordingCnc : public CncVariables {
  public:
    std::map<int, double> values;
    // Kept as a list, not a map, so that the order of writes and repeated writes to one variable
    // can be checked.
    std::vector<std::pair<int, double>> writes;
    bool fail_reads = false;

    double get(int variable, double fallback) override {
        // Only reads fail; set goes on working.
        if (fail_reads) throw std::runtime_error("enlace caido");
        const auto it = values.find(variable);
        return it == values.end() ? fallback : it->second;
    }
    void set(int variable, double value) override {
        values[variable] = value;
        writes.emplace_back(variable, value);
    }
};

// X and Y alternate, mark by mark: 2730 and 2731 take the first mark, 2736 and 2737 the fourth.
const MarkVariables kVars = {2730, 2731, 2732, 2733, 2734, 2735, 2736, 2737};

// Fills values directly instead of through set, so writes starts empty. v may hold at most eight
// numbers, one for each entry of kVars; a shorter list leaves the last variables unset.
RecordingCnc with_marks(std::vector<double> v) {
    RecordingCnc cnc;
    for (std::size_t i = 0; i < v.size(); ++i) cnc.values[kVars[i]] = v[i];
    return cnc;
}

// 9999 is compared with a small tolerance: 9999.0000005 still counts as unset, 9998.9 is a real
// coordinate. NAN equals nothing, so comparing with 9999 alone would let it through.
TEST(JobCommands, MarksReadyOnlyWithoutAny9999) {
    struct Case {
        std::vector<double> values;
        bool ready;
    } cases[] = {
        {{1, 2, 3, 4, 5, 6, 7, 8}, true},
        {{1, 2, 3, 4, 5, 6, 7, 9999}, false},
        {{9999.0000005, 2, 3, 4, 5, 6, 7, 8}, false},
        {{9998.9, 2, 3, 4, 5, 6, 7, 8}, true},
        {{1, 2, 3, 4, 5, 6, 7}, false},  // y4 cannot be read: the default 9999
        {{1, 2, 3, NAN, 5, 6, 7, 8}, false},
        {{1, 2, 3, INFINITY, 5, 6, 7, 8}, false},
    };
    for (const auto& c : cases) {
        RecordingCnc cnc = with_marks(c.values);
        EXPECT_EQ(_xy4_listo(cnc, kVars), c.ready) << c.values.back();
        // The readiness check must only read: a write here would change the marks it is asked
        // about.
        EXPECT_TRUE(cnc.writes.empty());
    }
}

// The exception from the link must not leave _xy4_listo; it becomes a "not ready" answer and a log
// line.
TEST(JobCommands, FailingLinkMeansNotReady) {
    LogCapture log;
    RecordingCnc cnc = with_marks({1, 2, 3, 4, 5, 6, 7, 8});
    cnc.fail_reads = true;
    EXPECT_FALSE(_xy4_listo(cnc, kVars));
    EXPECT_NE(log.text().find("ERROR    | CNCMonitor | Error leyendo X/Y 1..4: enlace caido"),
              std::string::npos)
        << log.text();
}

// The file gives X100 before X0, yet (0, 0) is written first: the marks are ordered, then padded
// with 9999 up to four pairs. Variable 2020 holds the request and is cleared last, so once it
// reads 0 all eight marks are in place.
TEST(JobCommands, ReadRequestWritesOrderedPaddedMarksThenClears) {
    LogCapture log;
    TempDir dir;
    const std::string job = (dir / "dos.nc").string();
    write_file(job, "T99 M6\nG1 X100 Y0\nG1 X0 Y0\nM5\n");
    RecordingCnc cnc;
    std::string ultimo;
    _atender_lectura_trabajo(cnc, 2020, kVars, job, ultimo);
    const std::vector<std::pair<int, double>> expected = {
        {2730, 0},    {2731, 0},    {2732, 100},  {2733, 0}, {2734, 9999},
        {2735, 9999}, {2736, 9999}, {2737, 9999}, {2020, 0},
    };
    // Comparing the whole list checks the order as well as the values.
    EXPECT_EQ(cnc.writes, expected);
    EXPECT_EQ(ultimo, job);
    EXPECT_NE(
        log.text().find("INFO     | CNCMonitor | 🟢 G1 capturados: [(0.0, 0.0), (100.0, 0.0), "
                        "(9999.0, 9999.0), (9999.0, 9999.0)] | Archivo procesado: " +
                        job),
        std::string::npos)
        << log.text();
}

// An empty path still gets a full answer, eight times 9999 and then the clearing of 2020, but
// ultimo keeps the last job that was read.
TEST(JobCommands, UnreadableJobAnswers9999EverywhereThenClears) {
    LogCapture log;
    RecordingCnc cnc;
    std::string ultimo = "antes";
    _atender_lectura_trabajo(cnc, 2020, kVars, "", ultimo);
    std::vector<std::pair<int, double>> expected;
    for (const int v : kVars) expected.emplace_back(v, 9999.0);
    expected.emplace_back(2020, 0.0);
    EXPECT_EQ(cnc.writes, expected);
    EXPECT_EQ(ultimo, "antes");
    EXPECT_NE(log.text().find("ERROR    | CNCMonitor | ❌ No se pudo obtener la ruta del trabajo "
                              "cargado o el archivo no existe."),
              std::string::npos);
}

TEST(JobCommands, FailedReadingWritesNothingAndLeavesTheRequest) {
    LogCapture log;
    TempDir dir;
    const std::string job = (dir / "mal.nc").string();
    // The byte 0x81 is invalid here as UTF-8 and has no character in Windows-1252, so the job
    // cannot be decoded. Unlike a missing path, this leaves 2020 uncleared.
    write_file(job, "T99 M6\nG1 X1 Y1 \x81\nM5\n");
    RecordingCnc cnc;
    std::string ultimo;
    _atender_lectura_trabajo(cnc, 2020, kVars, job, ultimo);
    EXPECT_TRUE(cnc.writes.empty());
    EXPECT_NE(log.text().find("ERROR    | CNCMonitor | Error al procesar lectura de trabajo: "),
              std::string::npos)
        << log.text();
}

// A job that is refused (too big to read, or saved by someone else while it
// was being stamped) answers 9999 everywhere, as an unreadable one does, says
// why, and is left as it is.
TEST(JobCommands, RefusedJobAnswers9999EverywhereAndIsLeftAsItIs) {
    // Four marks are needed for the job to be stamped at all; with fewer, the backup step where
    // the second case saves the file would not be reached. At 46 bytes the job is also over the 16
    // of the first case.
    const std::string kJob = "T99 M6\nG1 X1 Y1\nG1 X2 Y2\nG1 X3 Y3\nG1 X4 Y4\nM5\n";
    const std::string kSaved = "G21\n(guardado por el operador)\n";
    struct Case {
        const char* label;
        std::uintmax_t max_bytes;
        bool saved_meanwhile;
        const char* logged;
    };
    for (const Case c :
         {Case{"too big", 16, false, "supera el tamaño máximo de 16 bytes (max_job_bytes)"},
          Case{"saved meanwhile", kDefaultMaxJobBytes, true,
               "cambió en disco mientras se marcaba"}}) {
        SCOPED_TRACE(c.label);
        if (c.saved_meanwhile) {
        }
        LogCapture log;
        TempDir dir;
        const std::string job = (dir / "j.nc").string();
        write_file(job, kJob);
        // The operator's editor saves the job in place while the backup is being made.
        if (c.saved_meanwhile) {
            // Called when a file is about to be put in place. Acting only on the backup's name
            // puts the save after the job was read and before the stamped text replaces it. The
            // empty error code lets the replacement itself go on.
            platform::set_replace_fault([&](const auto&, const std::filesystem::path& to) {
                if (to.filename() == "j.nc.camaralumo.bak") write_file(job, kSaved);
                return std::error_code();
            });
        }
        RecordingCnc cnc;
        std::string ultimo = "antes";
        _atender_lectura_trabajo(cnc, 2020, kVars, job, ultimo, c.max_bytes);
        // The hook holds references to locals of this round, so it is removed before they go out
        // of scope and before other files are replaced.
        platform::set_replace_fault(nullptr);
        std::vector<std::pair<int, double>> expected;
        for (const int v : kVars) expected.emplace_back(v, 9999.0);
        expected.emplace_back(2020, 0.0);
        EXPECT_EQ(cnc.writes, expected);
        EXPECT_EQ(ultimo, "antes");
        // The operator's save must survive: stamping over it would lose the new text.
        EXPECT_EQ(read_file(job), c.saved_meanwhile ? kSaved : kJob);
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
        // The size is refused before a backup is made, so the job stands alone in its folder. In
        // the other case the backup step has already been reached.
        if (!c.saved_meanwhile) {
            EXPECT_EQ(testing::list_dir(dir.path()), "j.nc");
        }
    }
}

// The counter shows that the current job is asked for only when no job has been read: asked stays
// 0 after the first call and is 1 after the second.
TEST(JobCommands, LoadTakesTheLastJobReadElseTheCurrentOne) {
    int asked = 0;
    const auto current = [&] {
        ++asked;
        return std::string("/cnc/actual.nc");
    };
    EXPECT_EQ(job_path_for_load("/jobs/leido.nc", current), "/jobs/leido.nc");
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(job_path_for_load("", current), "/cnc/actual.nc");
    EXPECT_EQ(asked, 1);
    // Without a callback the result is an empty path, not a call through null.
    EXPECT_EQ(job_path_for_load("", nullptr), "");
}

}  // namespace
}  // namespace camaralumo::job
