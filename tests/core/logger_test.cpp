#include "camera/core/logger.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <optional>
#include <sstream>
#include <thread>

#include "camera/core/app_paths.h"
#include "camera/core/logger_setup.h"
#include "camera/core/runtime_config.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace camaralumo {
namespace {

using testing::read_file;
using testing::TempDir;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// "HH:MM:SS dd-mm-YYYY" at the start of a line.
bool starts_with_timestamp(const std::string& line) {
    const std::string shape = "00:00:00 00-00-0000";
    if (line.size() < shape.size()) return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        if (shape[i] == '0' ? !digit : line[i] != shape[i]) return false;
    }
    return true;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// A logger of the test's own, its first file in a temporary folder.
struct LoggerFixture : ::testing::Test {
    TempDir dir;
    Logger log;
    std::filesystem::path first = dir / "first.log";

    RuntimeConfig config(const std::string& level, bool to_file, const std::string& file,
                         long long max_bytes = 8388608, long long backups = 10) {
        RuntimeConfig cfg;
        cfg.set("logging_level", level);
        cfg.set("logging_to_file", to_file);
        cfg.set("logging_file", file);
        cfg.set("logging_max_bytes", max_bytes);
        cfg.set("logging_backup_count", backups);
        return cfg;
    }
};

TEST(LoggerLevels, LevelRule) {
    struct Case {
        const char* text;
        int level;
    };
    for (const Case& c :
         {Case{"debug", DEBUG}, Case{"15", 15}, Case{"+15", 15}, Case{"-3", -3},
          Case{"verbose", INFO}, Case{"", INFO}, Case{"warn", WARNING}, Case{"Fatal", CRITICAL},
          Case{"notset", NOTSET}, Case{"12.5", INFO}, Case{" error ", ERROR}}) {
        EXPECT_EQ(parse_level(c.text), c.level) << "'" << c.text << "'";
    }
    EXPECT_EQ(level_name(15), "Level 15");
}

TEST(LoggerFormat, PlaceholdersTakeStringsNumbersAndPathsAsText) {
    struct Case {
        std::string got;
        std::string want;
    };
    const std::string_view view = "vista";
    for (const Case& c : {
             Case{format_message("{}={} {} {:.2f}", std::string("a"), 5,
                                 std::filesystem::path("/x/y"), 1.5),
                  "a=5 /x/y 1.50"},
             // Paths come out as UTF-8, unquoted, even with spaces and accents.
             Case{format_message("ruta: {}", path_from_utf8("/datos/año 2024/pieza ñ.nc")),
                  "ruta: /datos/año 2024/pieza ñ.nc"},
             Case{format_message("{} y {}", view, "literal"), "vista y literal"},
             Case{format_message("{:03d}|{:.1f}|{}", 7, 2.25, -3LL), "007|2.2|-3"},
             Case{format_message("100% literal"), "100% literal"},
             Case{format_message("{{llaves}} {}", 1), "{llaves} 1"},
         }) {
        EXPECT_EQ(c.got, c.want);
    }
    EXPECT_EQ(py_repr("usb"), "'usb'");
    EXPECT_EQ(py_repr("it's"), "\"it's\"");
    EXPECT_EQ(py_repr("a\x1b[31mb\x7f"), "'a\\x1b[31mb\\x7f'");  // as Python escapes them
}

// Outside text in a log line: as it is when harmless; else escaped and cut,
// so that a QR code or a token cannot make one record look like several.
TEST(LogSafeText, PlainShortTextStaysAndTheRestIsEscapedAndCut) {
    struct Case {
        std::string text;
        std::size_t max_bytes;
        std::string logged;
    };
    const Case cases[] = {
        {"PIEZA-17", 200, "PIEZA-17"},
        {"Pieza ñandú – 製品", 200, "Pieza ñandú – 製品"},
        {"", 200, ""},
        {"x\n12:00:00 18-12-2026 | ERROR    | CNCMonitor | falso", 200,
         "'x\\n12:00:00 18-12-2026 | ERROR    | CNCMonitor | falso'"},
        {"tab\tcr\r", 200, "'tab\\tcr\\r'"},
        {std::string(10, 'a'), 4, "'aaaa'… (6 bytes más)"},
        // Not inside a character: "ñ" is two bytes, the cut falls before it.
        {"abñd", 3, "'ab'… (3 bytes más)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(log_safe_text(c.text, c.max_bytes), c.logged);
    }
    EXPECT_EQ(log_safe_text(std::string(100000, 'z')).size(),
              200u + 2 + std::string("… (99800 bytes más)").size());
}

TEST_F(LoggerFixture, BasicSetUpWritesMarkerOnceAndLinesInTheFormat) {
    setup_logger_basics(log, first);
    setup_logger_basics(log, first);
    log.set_console_sink(nullptr);  // keep the test output quiet
    log.warning("aviso {}", 7);
    log.exception(std::make_exception_ptr(std::runtime_error("boom")), "fallo en {}", "ciclo");

    const std::string text = read_file(first);
    EXPECT_EQ(count(text, "*****NUEVA INICIALIZACION*****"), 1u);
    const auto lines = lines_of(text);
    ASSERT_EQ(lines.size(), 6u) << text;
    EXPECT_TRUE(starts_with_timestamp(lines[0])) << lines[0];
    EXPECT_EQ(lines[0].substr(19), " | INFO     | CNCMonitor | ");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "*****NUEVA INICIALIZACION*****");
    EXPECT_TRUE(starts_with_timestamp(lines[3])) << lines[3];
    EXPECT_EQ(lines[3].substr(19), " | WARNING  | CNCMonitor | aviso 7");
    EXPECT_EQ(lines[4].substr(19), " | ERROR    | CNCMonitor | fallo en ciclo");
    EXPECT_EQ(lines[5], "Excepcion: boom") << "the failure follows on its own line";
}

TEST_F(LoggerFixture, MakeLoggerTwiceKeepsOneOfEachSink) {
    setup_logger_basics(log, first);
    auto file = log.file_sink();
    auto console = log.console_sink();
    setup_logger_basics(log, first);
    EXPECT_EQ(log.file_sink(), file);
    EXPECT_EQ(log.console_sink(), console);
    EXPECT_NE(console, nullptr);
}

TEST_F(LoggerFixture, ThresholdFifteenPassesInfoButNotDebug) {
    configure_logger(log, config("15", true, (dir / "l.log").string()), first);
    log.set_console_sink(nullptr);
    log.debug("no-debug");
    log.info("si-info");
    log.log(15, "si-quince");
    const std::string text = read_file(dir / "l.log");
    EXPECT_EQ(text.find("no-debug"), std::string::npos);
    EXPECT_NE(text.find("| INFO     | CNCMonitor | si-info"), std::string::npos);
    EXPECT_NE(text.find("| Level 15 | CNCMonitor | si-quince"), std::string::npos);
}

TEST_F(LoggerFixture, ConfigureSwitchesFilesAndCanDropTheFile) {
    configure_logger(log, config("DEBUG", true, (dir / "a.log").string()), first);
    log.set_console_sink(nullptr);
    log.info("uno");
    EXPECT_EQ(log.file_sink()->path(), dir / "a.log");
    configure_logger(log, config("DEBUG", false, (dir / "a.log").string()), first);
    EXPECT_EQ(log.file_sink(), nullptr);
    log.info("dos");
    EXPECT_EQ(read_file(dir / "a.log").find("dos"), std::string::npos);
    EXPECT_EQ(count(read_file(first), "*****NUEVA INICIALIZACION*****"), 1u)
        << "the marker is not repeated by configure";
}

TEST(LogPathRule, EmptyRelativeAndHome) {
#ifdef _WIN32
    GTEST_SKIP() << "written with POSIX paths and HOME";
#endif
    EXPECT_EQ(resolve_log_path(""), app_dir() / "monitor.log");
    EXPECT_EQ(resolve_log_path("logs/cam.log"), app_dir() / "logs" / "cam.log");
    EXPECT_EQ(resolve_log_path("/var/x/../y.log"), std::filesystem::path("/var/y.log"));
    const testing::ScopedEnv home("HOME", "/home/operador");
    EXPECT_EQ(resolve_log_path("~/l/m.log"), std::filesystem::path("/home/operador/l/m.log"));
}

TEST_F(LoggerFixture, UnwritableFileFallsBackToLocalDataLogs) {
    std::optional<testing::ScopedEnv> local_data(std::in_place, "LOCALAPPDATA",
                                                 (dir / "appdata").string());
    testing::write_file(dir / "blocker", "a file where a folder should be");
    const auto wanted = dir / "blocker" / "cam.log";
    configure_logger(log, config("INFO", true, wanted.string()), first);
    log.set_console_sink(nullptr);
    local_data.reset();

    const auto fallback = dir / "appdata" / "Arvent" / "CamaraLumo" / "Logs" / "cam.log";
    ASSERT_NE(log.file_sink(), nullptr);
    EXPECT_EQ(log.file_sink()->path(), fallback);
    const auto lines = lines_of(read_file(fallback));
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("| WARNING  | CNCMonitor | No se pudo escribir el log solicitado (" +
                            wanted.string() + ": "),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find("). Usando: " + fallback.string()), std::string::npos) << lines[0];
}

TEST_F(LoggerFixture, NoFileAtAllLeavesOnlyTheConsole) {
    testing::write_file(dir / "blocker", "x");
    {
        const testing::ScopedEnv local_data("LOCALAPPDATA",
                                            (dir / "blocker").string());  // cannot be made either
        configure_logger(log, config("INFO", true, (dir / "blocker" / "m.log").string()), first);
    }
    EXPECT_EQ(log.file_sink(), nullptr);
    EXPECT_NE(log.console_sink(), nullptr);
}

TEST_F(LoggerFixture, RotationKeepsAtMostBackupCountCopiesUnderTheLimit) {
    // max_bytes 100 is raised to 1024, backup_count 0 would be raised to 1: use 2 here.
    const auto file = dir / "r.log";
    configure_logger(log, config("DEBUG", true, file.string(), 100, 2), first);
    log.set_console_sink(nullptr);
    for (int i = 0; i < 200; ++i) log.info("registro numero {:03d} con algo de texto", i);

    EXPECT_EQ(testing::list_dir(dir.path()), "first.log r.log r.log.1 r.log.2");
    EXPECT_LT(std::filesystem::file_size(file), 1024u);
    for (const auto& p : {dir / "r.log.1", dir / "r.log.2"}) {
        EXPECT_LT(std::filesystem::file_size(p), 1024u) << p;
        EXPECT_GT(std::filesystem::file_size(p), 900u) << p << ": raised to 1024, not 100";
    }
    // The newest record is in F, the older ones moved along in order.
    EXPECT_NE(read_file(file).find("registro numero 199"), std::string::npos);
    const std::string older = read_file(dir / "r.log.1");
    const std::string oldest = read_file(dir / "r.log.2");
    EXPECT_LT(std::stoi(oldest.substr(oldest.find("numero ") + 7, 3)),
              std::stoi(older.substr(older.find("numero ") + 7, 3)));
}

TEST_F(LoggerFixture, BackupCountZeroKeepsOneCopy) {
    const auto file = dir / "z.log";
    configure_logger(log, config("DEBUG", true, file.string(), 1024, 0), first);
    log.set_console_sink(nullptr);
    for (int i = 0; i < 100; ++i) log.info("linea {} de relleno para rotar pronto", i);
    EXPECT_EQ(testing::list_dir(dir.path()), "first.log z.log z.log.1");
}

TEST_F(LoggerFixture, LongRecordIsWrittenWholeWithoutEmptyRotations) {
    const auto file = dir / "big.log";
    configure_logger(log, config("DEBUG", true, file.string(), 1024, 3), first);
    log.set_console_sink(nullptr);
    const std::string big(3000, 'x');
    log.info("{}", big);
    log.info("{}", big);
    EXPECT_NE(read_file(file).find(big), std::string::npos);
    EXPECT_NE(read_file(dir / "big.log.1").find(big), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "big.log.2"));
}

// A rotation looks at the copies in a row from F.1 and no further than the
// kept count, itself at most 100: a count in the millions checked a million
// names under the log's lock at every rotation.
TEST_F(LoggerFixture, RotationStopsAtTheFirstMissingCopyAndKeepsAtMostAHundred) {
    struct Case {
        const char* name;
        int backup_count;
        std::vector<int> before;  // copies present before the rotation
        std::vector<int> after;   // copies present after it
    };
    const Case cases[] = {
        {"a gap ends the run", 1000000, {1, 2, 5}, {1, 2, 3, 5}},
        {"a full run of a hundred", 1000000, {}, {}},  // filled below
        {"within the count", 3, {1, 2, 3}, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir folder;
        const auto file = folder / "m.log";
        std::vector<int> before = c.before, after = c.after;
        if (before.empty()) {
            for (int n = 1; n <= 100; ++n) before.push_back(n);
            after = before;
        }
        for (const int n : before)
            testing::write_file(folder / ("m.log." + std::to_string(n)),
                                "copia " + std::to_string(n) + "\n");
        {
            RotatingFileSink sink(file, DEBUG, 1024, c.backup_count);
            sink.write(std::string(1000, 'a') + "\n");
            sink.write(std::string(100, 'b') + "\n");  // rotates
        }
        std::vector<int> present;
        for (int n = 1; n <= 110; ++n)
            if (std::filesystem::exists(folder / ("m.log." + std::to_string(n))))
                present.push_back(n);
        EXPECT_EQ(present, after);
        EXPECT_EQ(read_file(folder / "m.log.1"), std::string(1000, 'a') + "\n");
        // The old first copy moved one along.
        EXPECT_EQ(read_file(folder / "m.log.2"), "copia 1\n");
    }
}

TEST_F(LoggerFixture, LogFolderRemovedWhileRunningLosesNoProcess) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows does not remove a folder while the log file in it is open";
#endif
    const auto folder = dir / "logs";
    RotatingFileSink sink(folder / "m.log", DEBUG, 1024, 2);
    sink.write(std::string(600, 'a') + "\n");
    std::filesystem::remove_all(folder);
    // Rotation finds nothing to move and cannot reopen; later records must not crash.
    for (int i = 0; i < 5; ++i) sink.write(std::string(600, 'b') + "\n");
    std::filesystem::create_directory(folder);
    sink.write("de vuelta\n");
    EXPECT_EQ(read_file(folder / "m.log"), "de vuelta\n");
}

TEST_F(LoggerFixture, LinesOfManyThreadsNeverInterleave) {
    const auto file = dir / "t.log";
    configure_logger(log, config("DEBUG", true, file.string(), 4096, 50), first);
    log.set_console_sink(nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i)
                log.info("hilo {} mensaje {} {}", t, i, std::string(40, 'a' + t));
        });
    for (auto& th : threads) th.join();

    size_t total = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        if (e.path().filename().string().rfind("t.log", 0) != 0) continue;
        for (const auto& l : lines_of(read_file(e.path()))) {
            // A whole record: stamp, fields, and the 40 letters of one thread at the end.
            const auto hilo = l.find(" | INFO     | CNCMonitor | hilo ");
            ASSERT_TRUE(starts_with_timestamp(l) && hilo == 19) << l;
            const char letter = static_cast<char>('a' + (l[hilo + 32] - '0'));
            EXPECT_EQ(l.substr(l.size() - 41), " " + std::string(40, letter)) << l;
            ++total;
        }
    }
    EXPECT_EQ(total, 1200u) << "no record lost in rotation";
}

// The configuration is applied again at every reload while other threads log:
// the new file opens before the old one is let go, so no record falls between.
TEST_F(LoggerFixture, ReconfiguringWhileOtherThreadsLogLosesNoRecord) {
    const auto file = dir / "r.log";
    const RuntimeConfig cfg = config("DEBUG", true, file.string());
    configure_logger(log, cfg, first);
    log.set_console_sink(nullptr);
    std::atomic<bool> writing{true};
    std::vector<std::thread> threads;
    constexpr int kThreads = 3, kRecords = 1500;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRecords; ++i) log.info("hilo {} registro {}", t, i);
        });
    std::thread reloads([&] {
        while (writing.load()) configure_logger(log, cfg, first);
    });
    for (auto& th : threads) th.join();
    writing = false;
    reloads.join();
    EXPECT_EQ(count(read_file(file), " | CNCMonitor | hilo "),
              static_cast<size_t>(kThreads * kRecords));
}

// The log file must not stay open in the programs this process starts (the
// bridge, a hidden command): a child sees none of its descriptors.
TEST_F(LoggerFixture, ChildProcessesDoNotInheritTheLogFile) {
#ifdef _WIN32
    GTEST_SKIP() << "the child lists its open descriptors through /proc and sh";
#endif
    const auto file = dir / "heredado.log";
    configure_logger(log, config("DEBUG", true, file.string()), first);
    log.info("abierto");
    testing::ChildProcess child(
        {"/bin/sh", "-c", "for f in /proc/self/fd/*; do readlink \"$f\"; done; echo fin"});
    std::string open_files;
    for (auto line = child.read_line(); line && *line != "fin"; line = child.read_line())
        open_files += *line + "\n";
    EXPECT_EQ(child.wait(), 0);
    EXPECT_NE(open_files, "");
    EXPECT_EQ(open_files.find(file.string()), std::string::npos) << open_files;
    EXPECT_EQ(open_files.find(first.string()), std::string::npos) << open_files;
}

}  // namespace
}  // namespace camaralumo
