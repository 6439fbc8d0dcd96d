#include <cstdio>

#include "camera/platform/error_box.h"

namespace camaralumo::platform {

void show_error_box(const std::string& text, const std::string& title) {
    const std::string line = "[ERROR] " + title + ": " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);  // nothing more to do if it fails
    std::fflush(stderr);
}

}  // namespace camaralumo::platform
