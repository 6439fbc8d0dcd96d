// The process list for these tests when the tree has no platform implementation
// of it: the tests hand the resolver their own processes, and only the image
// name rule is needed.
#include <stdexcept>

#include "core/ini_document.h"
#include "platform/process_list.h"

namespace camaralumo::platform {

std::vector<ProcessInfo> list_processes() {
    throw std::runtime_error("no process list in this build");
}

bool image_name_matches(const std::string& image_name, const std::string& wanted) {
    const std::string name = ascii_lower(image_name);
    std::string want = ascii_lower(wanted);
    if (name == want) return true;
    return want.ends_with(".exe") && name == want.substr(0, want.size() - 4);
}

}  // namespace camaralumo::platform
