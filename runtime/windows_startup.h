#pragma once
// Removal of the logon autostart that earlier installations set up: a Task
// Scheduler task and a value under the current user's Run key. The host
// cutting application starts the runtime now.
#include <functional>
#include <string>
#include <vector>

namespace camaralumo {

inline constexpr const char* TASK_NAME = "Arvent CamaraLumo";
inline constexpr const char* RUN_VALUE_NAME = "Arvent CamaraLumo";

// Runs a command (argv[0] is the program) and waits for its end; throws
// std::system_error when the command cannot be started.
using CommandRunner = std::function<void(const std::vector<std::string>& argv)>;

// The default runner: the Windows system tool without a console window, its
// exit code and output ignored (nothing runs on other systems).
void run_system_tool(const std::vector<std::string>& argv);

// Deletes the scheduled task (exit code and output of schtasks.exe ignored),
// then the Run value (every failure ignored). Only a task command that cannot be
// started fails: its std::system_error reaches the caller and the Run value is
// left for the next start.
void disable_windows_autostart(const CommandRunner& runner = run_system_tool);

}  // namespace camaralumo
