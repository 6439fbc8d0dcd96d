// A stand-in for the system's task tool (schtasks.exe): it appends one line
// to the file that $TASK_TOOL_STAND_IN_RECORD names, "<its own path>|<arguments>",
// writes "hecho" on its standard output and ends with code 4, so a test sees
// which copy ran, with what, and what came back.
#include <cstdio>
#include <string>

#include "camera/platform/command_line.h"
#include "camera/platform/environment.h"
#include "camera/platform/folders.h"

int main(int argc, char** argv) {
    namespace platform = camaralumo::platform;
    std::string line = platform::executable_path().string() + "|";
    const auto args = platform::utf8_arguments(argc, argv);
    for (size_t i = 0; i < args.size(); ++i) line += (i ? " " : "") + args[i];
    if (const auto record = platform::get_environment_variable("TASK_TOOL_STAND_IN_RECORD")) {
        if (std::FILE* f = std::fopen(record->c_str(), "ab")) {
            std::fprintf(f, "%s\n", line.c_str());
            std::fclose(f);
        }
    }
    std::printf("hecho\n");
    return 4;
}
