#pragma once
// Opening a file the way a double-click in the file manager does.
#include <filesystem>

namespace camaralumo::platform {

// Hands `file` (made absolute) to the system's default action for its type.
// Windows: ShellExecuteW "open", which returns once the action has started.
// Elsewhere: xdg-open, found on the PATH; its answer is awaited for
// kOpenAnswerSeconds, and an xdg-open still running then has handed the file
// to a program in the foreground, which counts as started (it is reaped later
// without anyone waiting). Throws std::system_error when the action cannot be
// started, and std::runtime_error when xdg-open reports a failure (its code:
// 1 bad arguments, 2 no such file, 3 no program for the file, 4 it failed).
void open_with_default_action(const std::filesystem::path& file);

inline constexpr double kOpenAnswerSeconds = 2.0;

}  // namespace camaralumo::platform
