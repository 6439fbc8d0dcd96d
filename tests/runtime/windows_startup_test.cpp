#include "runtime/windows_startup.h"

#include <gtest/gtest.h>

#include <system_error>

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

TEST(WindowsStartup, TheDefaultRunnerDoesNothingWithoutTheTaskScheduler) {
    EXPECT_NO_THROW(disable_windows_autostart());
}

}  // namespace
}  // namespace camaralumo
