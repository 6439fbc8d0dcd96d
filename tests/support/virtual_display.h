#pragma once
// A private Xvfb server for one test, on a display number that Xvfb picks
// itself (-displayfd), so that tests running side by side never share one.
#include <memory>
#include <string>

#include "tests/support/child_process.h"

namespace camaralumo::testing {

class VirtualDisplay {
  public:
    // Whether Xvfb is on PATH; tests skip their window cases without it.
    static bool available();

    // Starts the server; throws std::runtime_error when it reports no display.
    VirtualDisplay();
    // Stops the server with SIGTERM, so that it removes its lock and socket.
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // ":N", the value for DISPLAY.
    const std::string& name() const { return name_; }

  private:
    std::unique_ptr<ChildProcess> server_;
    std::string name_;
};

}  // namespace camaralumo::testing
