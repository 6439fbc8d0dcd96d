// The platform's child processes and run-time libraries, with real programs.
#include "camera/platform/child_process.h"

#include <gtest/gtest.h>

#include "camera/platform/command_line_text.h"
#include "camera/platform/dynamic_library.h"
#include "camera/platform/system_names.h"
#include "tests/support/run_program.h"

namespace camaralumo::testing {
namespace {

// These cases start POSIX programs (printf, sh, sleep, true, cat). On Windows
// the child process is shown with the bridge stand-in in the CNC link's tests.
#ifdef _WIN32
#define SKIP_WITHOUT_POSIX_PROGRAMS() \
    GTEST_SKIP() << "starts POSIX programs; the bridge tests start the Windows child"
#else
#define SKIP_WITHOUT_POSIX_PROGRAMS() (void)0
#endif

TEST(ChildProcess, ArgumentsArriveUnchangedAndStandardErrorIsDiscarded) {
    SKIP_WITHOUT_POSIX_PROGRAMS();
    std::string out;
    EXPECT_EQ(run_program({"/usr/bin/printf", "%s|\\n", "a b", "", "c\"d", "$HOME", "ñ;*"}, &out),
              0);
    EXPECT_EQ(out, "a b|\n|\nc\"d|\n$HOME|\nñ;*|\n");
    EXPECT_EQ(run_program({"/bin/sh", "-c", "echo aviso >&2; echo salida"}, &out), 0);
    EXPECT_EQ(out, "salida\n");
}

TEST(ChildProcess, AProgramThatCannotStartIsAnError) {
    EXPECT_THROW(platform::ChildProcess::spawn({"/no/existe/CncBridgeX86"}),
                 platform::ChildProcessError);
    EXPECT_THROW(platform::ChildProcess::spawn({}), platform::ChildProcessError);
}

TEST(ChildProcess, TerminateAndKillEndTheChildWithTheirSignals) {
    SKIP_WITHOUT_POSIX_PROGRAMS();
    struct Case {
        bool kill;
        int code;
    };
    for (const Case& c : {Case{false, 128 + 15}, Case{true, 128 + 9}}) {
        auto child = platform::ChildProcess::spawn({"/bin/sleep", "30"});
        EXPECT_FALSE(child->exit_code().has_value());
        EXPECT_FALSE(child->wait_for_exit(0.05));
        c.kill ? child->kill() : child->terminate();
        EXPECT_TRUE(child->wait_for_exit(5.0));
        EXPECT_EQ(child->exit_code(), c.code);
        child->terminate();  // an ended child is not signalled again
    }
}

TEST(ChildProcess, WritingToAChildThatHasEndedFailsWithoutEndingThisProcess) {
    SKIP_WITHOUT_POSIX_PROGRAMS();
    auto child = platform::ChildProcess::spawn({"/bin/true"});
    ASSERT_TRUE(child->wait_for_exit(5.0));
    char c;
    EXPECT_EQ(child->read_output(&c, 1), 0u);  // end of stream
    EXPECT_THROW(child->write_input("hola\n"), platform::ChildProcessError);
    child->close_input();
    EXPECT_FALSE(child->input_open());
    EXPECT_THROW(child->write_input("hola\n"), platform::ChildProcessError);
}

TEST(ChildProcess, InputReachesTheChildAndItsOutputComesBack) {
    SKIP_WITHOUT_POSIX_PROGRAMS();
    auto child = platform::ChildProcess::spawn({"/bin/cat"});
    child->write_input("línea 1\n");
    child->close_input();
    std::string out;
    char buffer[64];
    for (size_t n; (n = child->read_output(buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    EXPECT_EQ(out, "línea 1\n");
    EXPECT_TRUE(child->wait_for_exit(5.0));
    EXPECT_EQ(child->exit_code(), 0);
}

TEST(WindowsCommandLine, EachArgumentComesBackAsItWas) {
    struct Case {
        std::vector<std::string> argv;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{"C:\\Arvent\\CncBridgeX86\\CncBridgeX86.exe", "--dll", "", "--ini",
          "C:\\EdingCNC5.3.1\\config\\cnc.ini"},
         "C:\\Arvent\\CncBridgeX86\\CncBridgeX86.exe --dll \"\" --ini "
         "C:\\EdingCNC5.3.1\\config\\cnc.ini"},
        {{"C:\\Program Files\\b.exe", "a\tb"}, "\"C:\\Program Files\\b.exe\" \"a\tb\""},
        {{"x", "di \"hola\""}, "x \"di \\\"hola\\\"\""},
        {{"x", "C:\\ruta con espacio\\"}, "x \"C:\\ruta con espacio\\\\\""},
        {{"x", "a\\\\\"b"}, "x \"a\\\\\\\\\\\"b\""},
        {{"x", "sin\\comillas"}, "x sin\\comillas"},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::windows_command_line(c.argv), c.line);
}

TEST(SystemNames, ExecutablesAndLibrariesHaveTheNamesOfThisSystem) {
#ifdef _WIN32
    EXPECT_EQ(platform::executable_file_name("CncBridgeX86"), "CncBridgeX86.exe");
    EXPECT_EQ(platform::library_file_name("cncapi64.dll"), "cncapi64.dll");
    EXPECT_EQ(platform::library_file_name("cncapi_x86.dll"), "cncapi_x86.dll");
    EXPECT_EQ(platform::software_install_root(), "C:\\");
#else
    EXPECT_EQ(platform::executable_file_name("CncBridgeX86"), "CncBridgeX86");
    EXPECT_EQ(platform::library_file_name("cncapi64.dll"), "libcncapi64.so");
    EXPECT_EQ(platform::library_file_name("cncapi_x86.dll"), "libcncapi_x86.so");
    EXPECT_EQ(platform::software_install_root(), "/opt");
#endif
}

TEST(DynamicLibrary, LoadsLibrariesAndFindsTheirSymbols) {
    auto lib = platform::DynamicLibrary::load(CNCSIM_API_LIB);
    EXPECT_NE(lib.symbol("CncGetVariable"), nullptr);
    EXPECT_EQ(lib.symbol("NoExiste"), nullptr);
    auto moved = std::move(lib);
    EXPECT_NE(moved.symbol("CncReset"), nullptr);
    EXPECT_FALSE(lib.loaded());  // NOLINT(bugprone-use-after-move): moved-from is empty
    const std::string missing = "/no/existe/" + platform::library_file_name("cncapi64.dll");
    try {
        platform::DynamicLibrary::load(missing);
        FAIL() << "a missing library loaded";
    } catch (const platform::DynamicLibraryError& e) {
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace camaralumo::testing
