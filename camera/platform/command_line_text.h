#pragma once
// The Windows command-line text of an argument vector: each argument quoted so
// that CommandLineToArgvW (and the C runtime) give back exactly that vector.
// A pure string function, so every system can test it.
#include <string>
#include <vector>

namespace camaralumo::platform {

std::string windows_command_line(const std::vector<std::string>& argv);

}  // namespace camaralumo::platform
