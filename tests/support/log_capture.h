#pragma once
// Routes the process logger to a file of the test's own for the scope of a test.
#include <filesystem>
#include <string>

#include "camera/core/logger.h"
#include "tests/support/temp_dir.h"

namespace camaralumo::testing {

class LogCapture {
  public:
    LogCapture() : path_(dir_ / "capture.log") {
        old_level_ = logger().level();
        old_file_ = logger().file_sink();
        old_console_ = logger().console_sink();
        logger().set_console_sink(nullptr);
        logger().set_file_sink(std::make_shared<RotatingFileSink>(path_, DEBUG, 1 << 30, 1));
        logger().set_level(DEBUG);
    }
    ~LogCapture() {
        logger().set_file_sink(old_file_);
        logger().set_console_sink(old_console_);
        logger().set_level(old_level_);
    }
    std::string text() const { return read_file(path_); }

  private:
    TempDir dir_;
    std::filesystem::path path_;
    int old_level_;
    std::shared_ptr<RotatingFileSink> old_file_;
    std::shared_ptr<ConsoleSink> old_console_;
};

}  // namespace camaralumo::testing
