// Reading and stamping job files on disk: encodings, the backup, and failures
// that must leave the job as it was.
#include "runtime/job/job_file.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "camera/platform/file_errors.h"
#include "runtime/job/text_encoding.h"
#include "runtime/job/xy4_header.h"
#include "tests/support/drop_privileges.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace camaralumo::job {
namespace {

namespace fs = std::filesystem;
using testing::list_dir;
using testing::LogCapture;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

const std::vector<MarkPair> kFour = {{10.5, 20}, {30, 40}, {50, 60.25}, {70, 80}};

// A job in `eol` lines, with an accented comment and the alignment call; or
// the body of the same job once stamped (below its header).
std::string sample_job(const std::string& eol, bool stamped = false) {
    const std::string lines[] = {"(Diseño de prueba)",
                                 "gosub Autoalin_Diseño",
                                 "T99 M6",
                                 "G1 X10.5 Y20",
                                 "G1 X30 Y40",
                                 "G1 X50 Y60,25",
                                 "G1 X70 Y80",
                                 "M5",
                                 "G0 X0 Y0"};
    std::string out;
    for (std::size_t i = 0; i < std::size(lines); ++i) {
        const bool commented = stamped && i >= 1 && i <= 7;
        out += (commented ? "; " : "") + lines[i] + eol;
    }
    return out;
}

std::string stamped_body(const std::string& eol) {
    return sample_job(eol, true);
}

// Splits a stamped file into its header line (terminator included) and the rest.
std::pair<std::string, std::string> header_and_rest(const std::string& text, std::size_t eol_size,
                                                    std::size_t skip = 0) {
    const std::size_t end = text.find_first_of("\r\n", skip) + eol_size;
    return {text.substr(skip, end - skip), text.substr(end)};
}

TEST(JobFile, StampsEachEncodingAndLeavesTheSecondReadingUntouched) {
    const std::string mark(kUtf8Mark);
    struct Case {
        std::string name;
        std::string original;
        std::string eol;
        std::size_t skip;  // bytes before the header (the mark)
        std::string rest;  // the job below the header, as bytes
    } cases[] = {
        {"utf8.nc", sample_job("\r\n"), "\r\n", 0, stamped_body("\r\n")},
        {"marca.nc", mark + sample_job("\n"), "\n", mark.size(), stamped_body("\n")},
        {"cp1252.nc", utf8_to_windows1252(sample_job("\r\n")), "\r\n", 0,
         utf8_to_windows1252(stamped_body("\r\n"))},
        {"cr.tap", sample_job("\r"), "\r", 0, stamped_body("\r")},
    };
    ASSERT_NE(cases[2].original.find('\xF1'), std::string::npos);  // an accent in Windows-1252
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path job = dir / c.name;
        write_file(job, c.original);
        std::string ultimo;
        EXPECT_EQ(_procesar_trabajo_y_capturar_xy(job.string(), ultimo), kFour);
        EXPECT_EQ(ultimo, job.string());
        const std::string stamped = read_file(job);
        EXPECT_EQ(stamped.substr(0, c.skip), c.original.substr(0, c.skip));
        const auto [header, rest] = header_and_rest(stamped, c.eol.size(), c.skip);
        EXPECT_EQ(_parse_xy4_header_line(header),
                  (FourMarks{kFour[0], kFour[1], kFour[2], kFour[3]}));
        EXPECT_EQ(header.substr(header.size() - c.eol.size()), c.eol);
        EXPECT_EQ(rest, c.rest);
        EXPECT_EQ(read_file(job.string() + ".camaralumo.bak"), c.original);

        // Read again: the same marks, and not one byte or time stamp changes.
        const auto before = fs::last_write_time(job);
        std::string ultimo2;
        EXPECT_EQ(_procesar_trabajo_y_capturar_xy(job.string(), ultimo2), kFour);
        EXPECT_EQ(read_file(job), stamped);
        EXPECT_EQ(fs::last_write_time(job), before);
        EXPECT_EQ(ultimo2, job.string());
        EXPECT_EQ(list_dir(dir.path()), c.name + " " + c.name + ".camaralumo.bak");
    }
}

TEST(JobFile, ThreeMarksAreReturnedAndTheJobStaysUntouched) {
    LogCapture log;
    TempDir dir;
    const fs::path job = dir / "tres.nc";
    const std::string original =
        "gosub Autoalin_Diseño\nT99 M6\nG1 X1 Y2\nG1 X3 Y4\nG1 X5 Y6\nM5\n";
    write_file(job, original);
    std::string ultimo = "antes";
    const auto pairs = _procesar_trabajo_y_capturar_xy(job.string(), ultimo);
    EXPECT_EQ(pairs, (std::vector<MarkPair>{{1, 2}, {3, 4}, {5, 6}}));
    EXPECT_EQ(read_file(job), original);
    EXPECT_EQ(list_dir(dir.path()), "tres.nc");  // no backup either
    EXPECT_EQ(ultimo, job.string());
    EXPECT_NE(log.text().find("WARNING  | CNCMonitor | Trabajo no modificado: se esperaban 4 "
                              "coordenadas y se obtuvieron 3 (" +
                              job.string() + ")"),
              std::string::npos)
        << log.text();
}

TEST(JobFile, BackupCarriesTimesAndModeAndReplacesAnOlderOne) {
    TempDir dir;
    const fs::path job = dir / "b.nc";
    const fs::path backup = dir / "b.nc.camaralumo.bak";
    write_file(job, sample_job("\n"));
    write_file(backup, "una copia antigua");
    fs::permissions(job, static_cast<fs::perms>(0640));
    // What the system keeps of that mode (Windows: the read-only flag only).
    const fs::perms mode = fs::status(job).permissions();
    fs::last_write_time(job, fs::file_time_type::clock::now() - std::chrono::hours(30));
    // As the file keeps it (MinGW's library sets whole seconds only).
    const auto old_time = fs::last_write_time(job);
    std::string ultimo;
    _procesar_trabajo_y_capturar_xy(job.string(), ultimo);
    EXPECT_EQ(read_file(backup), sample_job("\n"));
    EXPECT_EQ(fs::last_write_time(backup), old_time);
    EXPECT_EQ(fs::status(backup).permissions(), mode);
    EXPECT_EQ(list_dir(dir.path()), "b.nc b.nc.camaralumo.bak");
}

TEST(JobFile, FailedBackupLeavesTheJobAsItWas) {
    LogCapture log;
    TempDir dir;
    const fs::path job = dir / "j.nc";
    write_file(job, sample_job("\n"));
    // A folder where the backup goes cannot be replaced by a file.
    fs::create_directory(dir / "j.nc.camaralumo.bak");
    write_file(dir / "j.nc.camaralumo.bak" / "x", "");
    std::string ultimo = "antes";
    EXPECT_THROW(_procesar_trabajo_y_capturar_xy(job.string(), ultimo), fs::filesystem_error);
    EXPECT_EQ(read_file(job), sample_job("\n"));
    EXPECT_EQ(ultimo, "antes");
    EXPECT_EQ(list_dir(dir.path()), "j.nc j.nc.camaralumo.bak");
    EXPECT_NE(
        log.text().find("ERROR    | CNCMonitor | No se pudo escribir el archivo de trabajo '" +
                        job.string() + "': "),
        std::string::npos)
        << log.text();
}

// For a child process: 0 when stamping the job fails with a file error, 11 when it succeeds.
int write_failure_code(const fs::path& job) {
    try {
        std::string ultimo;
        _procesar_trabajo_y_capturar_xy(job.string(), ultimo);
        return 11;
    } catch (const fs::filesystem_error&) {
        return 0;
    }
}

#ifndef _WIN32
// Runs `body` in a child process and gives its exit code (-1 when it did not exit).
int in_child(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

#endif

TEST(JobFile, FailedWriteAfterTheBackupLeavesJobAndBackup) {
#ifdef _WIN32
    GTEST_SKIP() << "the failing write is made with a file size limit (setrlimit), which "
                    "Windows lacks";
#else
    TempDir dir;
    const fs::path job = dir / "grande.nc";
    const std::string original = sample_job("\n");
    write_file(job, original);
    // The file size limit lets the backup (the job's size) through but not the
    // stamped job, which is longer by its header.
    const int rc = in_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{original.size() + 8, original.size() + 8};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
        return write_failure_code(job);
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(read_file(job), original);
    EXPECT_EQ(read_file(dir / "grande.nc.camaralumo.bak"), original);
    EXPECT_EQ(list_dir(dir.path()), "grande.nc grande.nc.camaralumo.bak");
#endif
}

TEST(JobFile, ReadOnlyFolderLeavesTheJobAsItWas) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no read-only folders: the read-only flag of a folder does "
                    "not refuse new files in it";
#endif
    TempDir dir;
    const fs::path folder = dir / "solo_lectura";
    fs::create_directory(folder);
    const fs::path job = folder / "j.nc";
    write_file(job, sample_job("\n"));
    fs::permissions(folder, static_cast<fs::perms>(0555));
    const int rc = testing::run_as_unprivileged([&] { return write_failure_code(job); });
    fs::permissions(folder, static_cast<fs::perms>(0755));
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(read_file(job), sample_job("\n"));
    EXPECT_EQ(list_dir(folder), "j.nc");
}

TEST(JobFile, ReadOnlyJobIsLeftAsItWasAndStampedOnceMadeWritable) {
    TempDir dir;
    const fs::path job = dir / "protegido.nc";
    write_file(job, sample_job("\n"));
    fs::permissions(job, static_cast<fs::perms>(0444));
    EXPECT_EQ(write_failure_code(job), 0);
    EXPECT_EQ(read_file(job), sample_job("\n"));
    // The refusal comes before the backup: nothing read-only is left beside the job.
    EXPECT_EQ(list_dir(dir.path()), "protegido.nc");

    // The operator makes the job writable: the next reading stamps it.
    fs::permissions(job, static_cast<fs::perms>(0644));
    std::string ultimo;
    EXPECT_EQ(_procesar_trabajo_y_capturar_xy(job.string(), ultimo), kFour);
    EXPECT_EQ(read_file(job.string() + ".camaralumo.bak"), sample_job("\n"));
}

TEST(JobFile, ReadOnlyBackupOfAnEarlierStampingIsReplaced) {
    TempDir dir;
    const fs::path job = dir / "j.nc";
    const fs::path backup = dir / "j.nc.camaralumo.bak";
    write_file(job, sample_job("\n"));
    // The backup of a job that was read-only when it was stamped carries that mode.
    write_file(backup, "copia de un trabajo de solo lectura");
    fs::permissions(backup, static_cast<fs::perms>(0444));
    std::string ultimo;
    EXPECT_EQ(_procesar_trabajo_y_capturar_xy(job.string(), ultimo), kFour);
    EXPECT_EQ(read_file(backup), sample_job("\n"));
    EXPECT_EQ(fs::status(backup).permissions(), fs::status(job).permissions());
}

TEST(JobFile, UnreadableAndUndecodableJobsFail) {
    TempDir dir;
    std::string ultimo = "antes";
    EXPECT_THROW(_procesar_trabajo_y_capturar_xy((dir / "falta.nc").string(), ultimo),
                 fs::filesystem_error);
    const std::string bad = "T99 M6\nG1 X1 Y1 (\x81)\nG1 X2 Y2\nG1 X3 Y3\nG1 X4 Y4\nM5\n";
    write_file(dir / "mal.nc", bad);
    EXPECT_THROW(_procesar_trabajo_y_capturar_xy((dir / "mal.nc").string(), ultimo),
                 JobDecodeError);
    EXPECT_EQ(read_file(dir / "mal.nc"), bad);
    EXPECT_EQ(ultimo, "antes");
    EXPECT_EQ(list_dir(dir.path()), "mal.nc");
}

TEST(JobFile, LastPathIsTheAbsoluteFormOfThePathGiven) {
    TempDir dir;
    fs::create_directory(dir / "sub");
    write_file(dir / "sub" / "x.nc", "G0\n");
    std::string ultimo;
    EXPECT_TRUE(
        _procesar_trabajo_y_capturar_xy((dir / "sub" / ".." / "sub" / "x.nc").string(), ultimo)
            .empty());
    EXPECT_EQ(ultimo, (dir / "sub" / "x.nc").string());
}

TEST(JobFile, ReadabilityCheck) {
    LogCapture log;
    TempDir dir;
    write_file(dir / "ok.nc", "G0\n");
    write_file(dir / "vacio.nc", "");
    fs::create_directory(dir / "carpeta.nc");
    EXPECT_TRUE(_is_readable_file((dir / "ok.nc").string()));
    EXPECT_TRUE(_is_readable_file((dir / "vacio.nc").string()));
    EXPECT_FALSE(_is_readable_file(""));
    EXPECT_FALSE(_is_readable_file((dir / "falta.nc").string()));
    EXPECT_FALSE(_is_readable_file((dir / "carpeta.nc").string()));
    const std::string text = log.text();
    for (const std::string& expected : std::vector<std::string>{
             "ERROR    | CNCMonitor | Ruta de trabajo vacia: no se pudo extraer del titulo de "
             "EdingCNC.",
             "ERROR    | CNCMonitor | La ruta de trabajo no existe o no es accesible: " +
                 (dir / "falta.nc").string(),
             "ERROR    | CNCMonitor | La ruta de trabajo no es un archivo: " +
                 (dir / "carpeta.nc").string(),
         }) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
    // A file that exists but cannot be opened: checked without root's rights.
    SKIP_WITHOUT_FORK();
    write_file(dir / "cerrado.nc", "G0\n");
    fs::permissions((dir / "cerrado.nc"), static_cast<fs::perms>(0));
    EXPECT_EQ(testing::run_as_unprivileged(
                  [&] { return _is_readable_file((dir / "cerrado.nc").string()) ? 1 : 0; }),
              0);
}

// A job or backup that is a symbolic link: stamping would replace the job's
// link by a file (the linked job left unstamped) or write the backup through
// the link into whatever it points to. Both are refused and left as they are.
TEST(JobFile, SymbolicLinksAreRefusedAndLeftAsTheyAre) {
    TempDir dir;
    write_file(dir / "real.nc", sample_job("\n"));
    std::error_code ec;
    fs::create_symlink(dir / "real.nc", dir / "enlace.nc", ec);
    if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
    {
        LogCapture log;
        EXPECT_FALSE(_is_readable_file((dir / "enlace.nc").string()));
        EXPECT_TRUE(log.contains("ERROR    | CNCMonitor | La ruta de trabajo no es un archivo: " +
                                 (dir / "enlace.nc").string()))
            << log.text();
        std::string ultimo;
        EXPECT_THROW(_procesar_trabajo_y_capturar_xy((dir / "enlace.nc").string(), ultimo),
                     JobRefused);
        EXPECT_TRUE(fs::is_symlink(dir / "enlace.nc"));
        EXPECT_EQ(read_file(dir / "real.nc"), sample_job("\n"));
    }
    // The backup's place holds a link to another file of the operator's.
    write_file(dir / "otro.txt", "del operador");
    write_file(dir / "j.nc", sample_job("\n"));
    fs::create_symlink(dir / "otro.txt", dir / "j.nc.camaralumo.bak");
    LogCapture log;
    std::string ultimo;
    try {
        _procesar_trabajo_y_capturar_xy((dir / "j.nc").string(), ultimo);
        ADD_FAILURE() << "stamped through a linked backup";
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.code(), platform::FileError::symbolic_link) << e.what();
    }
    EXPECT_EQ(read_file(dir / "otro.txt"), "del operador");
    EXPECT_EQ(read_file(dir / "j.nc"), sample_job("\n"));
    EXPECT_TRUE(fs::is_symlink(dir / "j.nc.camaralumo.bak"));
    EXPECT_TRUE(log.contains("No se pudo escribir el archivo de trabajo")) << log.text();
}

// The backup is the version that was stamped, even when the file on disk was
// rewritten since in a way its size and time do not show (same length, time
// set back, as a file system with a coarse clock would show it).
TEST(JobFile, BackupHoldsTheBytesThatWereStamped) {
    TempDir dir;
    const fs::path job = dir / "j.nc";
    write_file(job, "version A\n");
    // A time in whole seconds survives being set again on every system.
    const auto time = std::chrono::floor<std::chrono::seconds>(fs::last_write_time(job));
    fs::last_write_time(job, time);
    const platform::FileSnapshot read = platform::read_regular_file(job);
    {
        std::ofstream in_place(job, std::ios::binary | std::ios::in | std::ios::out);
        in_place << "version B\n";
    }
    fs::last_write_time(job, time);
    ASSERT_EQ(platform::file_stamp(job), read.stamp);
    const std::string_view pieces[] = {"; XY4: 1,1 | 2,2 | 3,3 | 4,4\n", "version A\n"};
    _write_job_atomically(job, pieces, JobEncoding::Utf8, read);
    EXPECT_EQ(read_file(dir / "j.nc.camaralumo.bak"), "version A\n");
    EXPECT_EQ(read_file(job), "; XY4: 1,1 | 2,2 | 3,3 | 4,4\nversion A\n");
}

// The runtime killed at any moment while it stamps a large job leaves either
// the old job or the whole stamped one, never a part.
TEST(JobFile, KilledWhileStampingLeavesOldOrNewJob) {
#ifdef _WIN32
    GTEST_SKIP() << "the runtime is killed mid-stamping in a forked copy of this test, and "
                    "Windows has no fork";
#else
    TempDir dir;
    const fs::path job = dir / "grande.nc";
    std::string original = sample_job("\n");
    std::string body = stamped_body("\n");
    for (int i = 0; i < 60000; ++i) {
        const std::string line =
            "G1 X" + std::to_string(i % 997) + ".25 Y" + std::to_string(i % 89) + "\n";
        original += line;
        body += line;
    }
    // How long one stamping takes here, so that the kills fall inside it.
    write_file(job, original);
    const auto t0 = std::chrono::steady_clock::now();
    std::string ignored;
    _procesar_trabajo_y_capturar_xy(job.string(), ignored);
    const auto took =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    std::mt19937 rng(12345);
    int old_seen = 0, new_seen = 0;
    const int rounds = 16;
    for (int round = 0; round < rounds; ++round) {
        for (const auto& e : fs::directory_iterator(dir.path())) fs::remove(e.path());
        write_file(job, original);
        const pid_t pid = ::fork();
        if (pid == 0) {
            std::string ultimo;
            _procesar_trabajo_y_capturar_xy(job.string(), ultimo);
            for (;;) ::pause();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % (took * 5 / 4 + 1)));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        const std::string now = read_file(job);
        if (now == original) {
            ++old_seen;
        } else {
            const auto [header, rest] = header_and_rest(now, 1);
            ASSERT_TRUE(_parse_xy4_header_line(header)) << "round " << round;
            ASSERT_EQ(rest, body) << "round " << round;
            ++new_seen;
        }
    }
    EXPECT_EQ(old_seen + new_seen, rounds);
#endif
}

}  // namespace
}  // namespace camaralumo::job
