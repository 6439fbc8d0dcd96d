#include "runtime/windows_startup.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

#include "camera/platform/hidden_command.h"
#include "tests/support/wine.h"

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

TEST(WindowsStartup, TheDefaultRunnerDoesNothingWithoutTheTaskScheduler) {
    if (testing::running_under_wine())
        GTEST_SKIP() << "under Wine the hidden runner's output pipe stays open after "
                        "schtasks.exe ends (the Task Scheduler service it starts holds it)";
    EXPECT_NO_THROW(disable_windows_autostart());
}

}  // namespace
}  // namespace camaralumo
