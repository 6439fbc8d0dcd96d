#include "tests/support/virtual_display.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace camaralumo::testing {

bool VirtualDisplay::available() {
#ifdef _WIN32
    return false;  // Xvfb is an X11 server: windows on Windows need none
#endif
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const auto candidate = std::filesystem::path(dirs.substr(start, end - start)) / "Xvfb";
        if (::access(candidate.string().c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

namespace {

// A test killed by its time limit never runs the destructor below; setpriv
// makes the server end with the test instead of holding the display (and any
// lock the test inherited) for good.
std::vector<std::string> server_command() {
    const std::vector<std::string> server{"-displayfd", "1", "-nolisten", "tcp",
                                          "-screen",    "0", "640x480x24"};
    std::vector<std::string> argv{"Xvfb"};
    if (::access("/usr/bin/setpriv", X_OK) == 0)
        argv = {"/usr/bin/setpriv", "--pdeathsig", "TERM", "Xvfb"};
    argv.insert(argv.end(), server.begin(), server.end());
    return argv;
}

}  // namespace

VirtualDisplay::VirtualDisplay() : server_(std::make_unique<ChildProcess>(server_command())) {
    const auto number = server_->read_line(std::chrono::seconds(10));
    if (!number || number->empty()) throw std::runtime_error("Xvfb did not report its display");
    name_ = ":" + *number;
}

VirtualDisplay::~VirtualDisplay() {
    server_->terminate();
}

}  // namespace camaralumo::testing
