#include "runtime/windows_startup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "camera/platform/environment.h"
#include "camera/platform/hidden_command.h"
#include "camera/text/ascii_text.h"
#include "tests/support/polling.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wine.h"
#include "tests/support/working_dir.h"

namespace camaralumo {
namespace {

TEST(WindowsStartup, DeletesTheScheduledTaskWithoutConfirmation) {
    std::vector<std::vector<std::string>> commands;
    disable_windows_autostart(
        [&](const std::vector<std::string>& argv) { commands.push_back(argv); });
    const std::vector<std::vector<std::string>> expected = {
        {"schtasks.exe", "/Delete", "/TN", "Arvent CamaraLumo", "/F"}};
    EXPECT_EQ(commands, expected);
}

TEST(WindowsStartup, ATaskCommandThatCannotStartReachesTheCaller) {
    const auto missing = [](const std::vector<std::string>& argv) {
        throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                                argv.at(0));
    };
    EXPECT_THROW(disable_windows_autostart(missing), std::system_error);
}

// The Run value goes through the registry API; reg.exe of the system folder
// sets it up and looks at what is left.
TEST(WindowsStartup, TheRunValueIsRemovedAndTheOtherValuesStay) {
#ifndef _WIN32
    GTEST_SKIP() << "Windows only: other systems have no Run key and remove nothing";
#else
    const std::string key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    const auto reg = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"reg.exe"});
        return platform::run_windows_tool(args).exit_code;
    };
    const auto no_task_tool = [](const std::vector<std::string>&) {};
    ASSERT_EQ(reg({"add", key, "/v", RUN_VALUE_NAME, "/d", "C:\\Arvent\\CamaraLumo.exe", "/f"}), 0);
    ASSERT_EQ(reg({"add", key, "/v", "Otro programa", "/d", "C:\\otro.exe", "/f"}), 0);
    ASSERT_EQ(reg({"query", key, "/v", RUN_VALUE_NAME}), 0);
    disable_windows_autostart(no_task_tool);
    EXPECT_NE(reg({"query", key, "/v", RUN_VALUE_NAME}), 0);
    EXPECT_EQ(reg({"query", key, "/v", "Otro programa"}), 0);
    reg({"delete", key, "/v", "Otro programa", "/f"});
    // Nothing left to remove is no error.
    EXPECT_NO_THROW(disable_windows_autostart(no_task_tool));
#endif
}

// Here nothing runs; Windows runs its own task tool, which has no such task.
TEST(WindowsStartup, TheDefaultRunnerDeletesWithTheSystemsToolAndComesBack) {
    auto done = testing::run_bounded([] { disable_windows_autostart(); });
    ASSERT_TRUE(testing::is_ready(done))
        << "the hidden runner did not come back after the tool ended";
    EXPECT_NO_THROW(done.get());
}

#ifdef _WIN32
// The stand-in task tool as the system folder's schtasks.exe for the life of the
// object; the tool that was there is put back after.
class SystemTaskToolStandIn {
  public:
    explicit SystemTaskToolStandIn(std::filesystem::path system_dir)
        : tool_(system_dir / "schtasks.exe"), aside_(system_dir / "schtasks.exe.camaralumo-test") {
        // Wine runs its own tool for a system folder name unless its settings say
        // to take the file (WINEDLLOVERRIDES, read from outside the prefix only,
        // or the registry).
        wine_setting({"add", kWineOverrides, "/v", "schtasks.exe", "/d", "native", "/f"});
        // A run killed midway left its stand-in here and the system's tool aside.
        if (!std::filesystem::exists(aside_)) std::filesystem::rename(tool_, aside_);
        std::filesystem::copy_file(TASK_TOOL_STAND_IN_EXE, tool_,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    ~SystemTaskToolStandIn() {
        std::error_code ec;
        std::filesystem::rename(aside_, tool_, ec);
        wine_setting({"delete", kWineOverrides, "/v", "schtasks.exe", "/f"});
    }
    SystemTaskToolStandIn(const SystemTaskToolStandIn&) = delete;
    SystemTaskToolStandIn& operator=(const SystemTaskToolStandIn&) = delete;

  private:
    static constexpr const char* kWineOverrides = "HKCU\\Software\\Wine\\DllOverrides";
    static void wine_setting(std::vector<std::string> args) {
        args.insert(args.begin(), "reg.exe");
        const auto r = platform::run_windows_tool(args);
        EXPECT_EQ(r.exit_code, 0) << r.output;
    }

    std::filesystem::path tool_, aside_;
};

// The task tool is taken from the system folder only: copies of it in the working
// folder and on the PATH are passed over. The hidden runner hands back what the
// tool wrote and its exit code, and comes back when the tool ends.
TEST(WindowsStartup, TheTaskToolComesFromTheSystemFolderOnly) {
    if (!testing::running_under_wine())
        GTEST_SKIP() << "replaces schtasks.exe of the system folder, which only a private Wine "
                        "prefix allows";
    const std::filesystem::path system_dir =
        platform::get_environment_variable("SystemRoot").value_or("C:\\windows") + "\\system32";
    testing::TempDir dir;
    const auto record = dir / "record.txt";
    for (const char* decoy : {"trabajo", "ruta"}) {
        std::filesystem::create_directory(dir / decoy);
        std::filesystem::copy_file(TASK_TOOL_STAND_IN_EXE, dir / decoy / "schtasks.exe");
    }
    SystemTaskToolStandIn stand_in(system_dir);
    testing::ScopedEnv record_env("TASK_TOOL_STAND_IN_RECORD", record.string());
    testing::ScopedEnv path_env(
        "PATH",
        (dir / "ruta").string() + ";" + platform::get_environment_variable("PATH").value_or(""));
    testing::ScopedWorkingDir in_decoy(dir / "trabajo");

    auto answer = testing::run_bounded([] {
        disable_windows_autostart();
        return platform::run_windows_tool({"schtasks.exe", "/Query", "/FO", "LIST"});
    });
    ASSERT_TRUE(testing::is_ready(answer))
        << "the hidden runner did not come back after the tool ended";
    const platform::CommandOutput r = answer.get();
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(r.output.substr(0, 5), "hecho") << r.output;

    const std::string tool = ascii_lower((system_dir / "schtasks.exe").string());
    EXPECT_EQ(ascii_lower(testing::read_file(record)),
              tool + "|/delete /tn arvent camaralumo /f\n" + tool + "|/query /fo list\n");
}
#endif

}  // namespace
}  // namespace camaralumo
