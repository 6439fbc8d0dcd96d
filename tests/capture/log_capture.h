#pragma once
// Sends the CNCMonitor logger's records to a file of a temporary folder for
// the life of the object, so that a test can read what was logged.
#include <memory>
#include <string>

#include "camera/core/logger.h"
#include "tests/support/temp_dir.h"

namespace camaralumo::testing {

class LogCapture {
  public:
    LogCapture() : previous_level_(logger().level()), previous_(logger().file_sink()) {
        logger().set_level(DEBUG);
        logger().set_file_sink(
            std::make_shared<RotatingFileSink>(dir_ / "capture.log", DEBUG, 1LL << 30, 0));
    }
    ~LogCapture() {
        logger().set_file_sink(previous_);
        logger().set_level(previous_level_);
    }
    std::string text() const { return read_file(dir_ / "capture.log"); }

  private:
    TempDir dir_;
    int previous_level_;
    std::shared_ptr<RotatingFileSink> previous_;
};

}  // namespace camaralumo::testing
