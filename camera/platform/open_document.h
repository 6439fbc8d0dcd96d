#pragma once
// Opening a file the way a double-click in the file manager does.
#include <filesystem>

namespace camaralumo::platform {

// Hands `file` to the system's default action for its type and returns
// without waiting for the program that opens it. Windows: ShellExecuteW
// "open"; elsewhere: xdg-open. Throws std::system_error when the action
// cannot be started.
void open_with_default_action(const std::filesystem::path& file);

}  // namespace camaralumo::platform
