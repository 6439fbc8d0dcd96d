#pragma once
// The program's arguments as UTF-8 text.
#include <string>
#include <vector>

namespace camaralumo::platform {

// The arguments after the program name. Windows reads the wide command line
// (GetCommandLineW), so paths outside the ANSI code page survive; elsewhere
// argv is UTF-8 already.
std::vector<std::string> utf8_arguments(int argc, char** argv);

}  // namespace camaralumo::platform
