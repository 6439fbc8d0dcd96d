#pragma once
// Running another program to its end without showing a console window.
#include <string>
#include <vector>

namespace camaralumo::platform {

struct CommandOutput {
    int exit_code = 0;
    // Standard output and standard error together, as the program wrote them.
    std::string output;
    // The program was still running after the time limit and was ended.
    bool timed_out = false;
};

// How long a hidden command may run by default.
inline constexpr double kHiddenCommandTimeoutS = 30.0;

// Runs argv[0] (a path; no shell, no search of the working folder) with the
// other elements as its arguments, without a console window, with standard
// input empty and standard output and error captured, and waits for its end,
// at most `timeout_s`: a program still running then is ended (timed_out; exit
// code 128 + 9 here, 1 on Windows). On Windows the program inherits only its
// own standard handles. Throws std::system_error when the program cannot be
// started. A program ended by a signal reports 128 + the signal number.
CommandOutput run_hidden_command(const std::vector<std::string>& argv,
                                 double timeout_s = kHiddenCommandTimeoutS);

// Runs a tool of the Windows system folder (argv[0], e.g. "schtasks.exe", taken
// from that folder only) like run_hidden_command. Other systems have none of
// these tools: nothing runs and the answer is exit code 0 without output.
CommandOutput run_windows_tool(const std::vector<std::string>& argv);

}  // namespace camaralumo::platform
