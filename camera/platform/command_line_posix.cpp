#include "camera/platform/command_line.h"

namespace camaralumo::platform {

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    std::vector<std::string> out;
    for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
    return out;
}

}  // namespace camaralumo::platform
