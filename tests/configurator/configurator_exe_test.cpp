// The CamaraLumoConfig program as a child process: the self-test, the default
// configuration path beside an installed runtime, and the usage message.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "camera/platform/process_launch.h"
#include "camera/platform/system_names.h"
#include "tests/support/polling.h"
#include "tests/support/temp_dir.h"

namespace camaralumo {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

struct ProgramRun {
    int code = -1;
    std::string err;
};

// Runs a copy of the program placed at `program` (its folder decides the
// default configuration path).
ProgramRun run(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::filesystem::path& out_dir) {
    if (!std::filesystem::exists(program)) {
        std::filesystem::create_directories(program.parent_path());
        std::filesystem::copy_file(CAMARALUMOCONFIG_EXE, program);
    }
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    platform::LaunchOptions options;
    options.stdout_file = out_dir / "out.txt";
    options.stderr_file = out_dir / "err.txt";
    platform::LaunchedProcess process(argv, options);
    ProgramRun r;
    r.code = process.wait_for(30).value_or(-1);
    r.err = read_file(out_dir / "err.txt");
    return r;
}

int count_sections(const std::string& text) {
    int n = 0;
    for (size_t pos = 0; (pos = text.find("\n[", pos)) != std::string::npos; ++pos) ++n;
    return n + (text.rfind("[", 0) == 0 ? 1 : 0);
}

struct SelfTestCase {
    const char* name;
    std::optional<std::string> file;  // nullopt: no file at the path
    int code;
    bool file_kept;  // true: the program must leave the file exactly as it was
};
// Test names and failure messages show the case's name, not its bytes.
void PrintTo(const SelfTestCase& c, std::ostream* os) {
    *os << c.name;
}

class SelfTest : public ::testing::TestWithParam<SelfTestCase> {};

TEST_P(SelfTest, ExitCodeAndFile) {
    const SelfTestCase& c = GetParam();
    TempDir dir;
    const auto ini = dir / "conf" / "camera_config.ini";
    if (c.file) {
        std::filesystem::create_directories(ini.parent_path());
        write_file(ini, *c.file);
    }
    const ProgramRun r = run(dir / "bin" / "CamaraLumoConfig",
                             {"--config", ini.string(), "--self-test"}, dir.path());
    EXPECT_EQ(r.code, c.code) << r.err;
    if (c.file_kept) {
        EXPECT_EQ(read_file(ini), *c.file);
    } else {
        // A complete file: the twelve sections, each with its options.
        const std::string text = read_file(ini);
        EXPECT_EQ(count_sections(text), 12) << text;
        EXPECT_NE(text.find("[Leuze_LCAM]\n"), std::string::npos);
        EXPECT_NE(text.find("\nbackup_count = 10\n"), std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "bin" / "camera_config.ini"))
        << "--config names the only file used";
}

INSTANTIATE_TEST_SUITE_P(
    Files, SelfTest,
    ::testing::Values(
        SelfTestCase{"MissingFileIsCreated", std::nullopt, 0, false},
        SelfTestCase{"IncompleteFileIsCompleted", std::string("[Captura_Marcas]\ndp = 2.0\n"), 0,
                     false},
        SelfTestCase{"PortZero", std::string("[Leuze_LCAM]\ntcp_port = 0\n"), 1, true},
        SelfTestCase{"FlagThatIsNoWord", std::string("[App]\nenabled = quizá\n"), 1, true},
        SelfTestCase{"DuplicateOption", std::string("[App]\nenabled = true\nenabled = true\n"), 1,
                     true},
        SelfTestCase{"DuplicateVariables",
                     std::string("[Variables_Servidor]\niniciar_camara = 2016\n"), 1, true}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(SelfTestMessage, NamesTheFailingField) {
    TempDir dir;
    const auto ini = dir / "camera_config.ini";
    write_file(ini, "[Leuze_LCAM]\ntcp_port = 0\n");
    const ProgramRun r = run(dir / "bin" / "CamaraLumoConfig",
                             {"--self-test", "--config", ini.string()}, dir.path());
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Puerto TCP: debe ser ≥ 1"), std::string::npos) << r.err;
}

TEST(DefaultConfigPath, TheRuntimeInTheFolderAboveOwnsTheFile) {
    TempDir dir;
    write_file(dir / platform::executable_file_name("CamaraLumo"), "runtime");
    const ProgramRun r =
        run(dir / "Configurador" / "CamaraLumoConfig", {"--self-test"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(dir / "camera_config.ini"));
    EXPECT_FALSE(std::filesystem::exists(dir / "Configurador" / "camera_config.ini"));
}

TEST(DefaultConfigPath, WithoutTheRuntimeTheFileIsBesideTheProgram) {
    TempDir dir;
    // A folder of that name is not the runtime's program.
    std::filesystem::create_directories(dir / platform::executable_file_name("CamaraLumo"));
    const ProgramRun r =
        run(dir / "Configurador" / "CamaraLumoConfig", {"--self-test"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(dir / "Configurador" / "camera_config.ini"));
    EXPECT_FALSE(std::filesystem::exists(dir / "camera_config.ini"));
}

TEST(Window, WithoutSelfTestTheWindowOpensOnTheChosenFile) {
    TempDir dir;
    const auto ini = dir / "conf" / "camera_config.ini";
    const auto program = dir / "bin" / "CamaraLumoConfig";
    std::filesystem::create_directories(program.parent_path());
    std::filesystem::copy_file(CAMARALUMOCONFIG_EXE, program);
    platform::LaunchOptions options;
    options.environment = {{"QT_QPA_PLATFORM", "offscreen"},
                           {"CAMARALUMOCONFIG_REPORT_SHOWN", "1"},
                           {"XDG_RUNTIME_DIR", dir.path().string()}};
    options.stdout_file = dir / "out.txt";
    options.stderr_file = dir / "err.txt";
    platform::LaunchedProcess process({program.string(), "--config", ini.string()}, options);
    EXPECT_EQ(process.wait_for(30).value_or(-1), 0) << read_file(dir / "err.txt");
    EXPECT_EQ(read_file(dir / "out.txt").rfind("shown ", 0), 0u) << read_file(dir / "out.txt");
    EXPECT_TRUE(std::filesystem::exists(ini)) << "the window's start completes the file";
}

TEST(Window, AFileThatCannotBeParsedIsReportedWithItsLineAndOpensNoWindow) {
    TempDir dir;
    const auto ini = dir / "camera_config.ini";
    const std::string broken = "[App]\nenabled = true\nesto no es una opción\n";
    write_file(ini, broken);
    const auto program = dir / "bin" / "CamaraLumoConfig";
    std::filesystem::create_directories(program.parent_path());
    std::filesystem::copy_file(CAMARALUMOCONFIG_EXE, program);
    platform::LaunchOptions options;
    options.environment = {{"QT_QPA_PLATFORM", "offscreen"},
                           {"CAMARALUMOCONFIG_REPORT_SHOWN", "1"},  // a window would end it
                           {"XDG_RUNTIME_DIR", dir.path().string()}};
    options.stdout_file = dir / "out.txt";
    options.stderr_file = dir / "err.txt";
    platform::LaunchedProcess process({program.string(), "--config", ini.string()}, options);
    // The dialog waits for the operator; its text also goes to the error stream.
    const std::string expected =
        "[ERROR] Configuración no válida: No se pudo leer " + ini.string() + " (línea 3)";
    EXPECT_TRUE(testing::wait_until(
        [&] { return read_file(dir / "err.txt").find(expected) != std::string::npos; }, 30))
        << read_file(dir / "err.txt");
    EXPECT_EQ(process.wait_for(0.5), std::nullopt) << "ended without waiting for the operator";
    process.kill();
    EXPECT_EQ(read_file(dir / "out.txt"), "") << "no window was shown";
    EXPECT_EQ(read_file(ini), broken);
    EXPECT_EQ(testing::list_dir(dir.path()), "bin camera_config.ini err.txt out.txt");
}

class Usage : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(Usage, OtherArgumentsEndWithTheUsageAndCodeTwo) {
    TempDir dir;
    const ProgramRun r = run(dir / "bin" / "CamaraLumoConfig", GetParam(), dir.path());
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("Usage: CamaraLumoConfig [OPTIONS]"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--self-test"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "bin" / "camera_config.ini"));
}

INSTANTIATE_TEST_SUITE_P(Arguments, Usage,
                         ::testing::Values(std::vector<std::string>{"--bogus"},
                                           std::vector<std::string>{"--self-test", "extra"},
                                           std::vector<std::string>{"--config"},
                                           std::vector<std::string>{"--help"},
                                           std::vector<std::string>{"-c", "x.ini"}));

}  // namespace
}  // namespace camaralumo
