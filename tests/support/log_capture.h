#pragma once
// Collects the records of the process logger for the life of the object, at
// every level, so that a test can read what was logged. The logger's own file
// and console are set aside meanwhile and given back afterwards.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "camera/core/logger.h"

namespace camaralumo::testing {

class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The records in the log's line format, without their final line break.
    std::vector<std::string> lines() const;
    // Records holding `fragment`.
    std::vector<std::string> matching(std::string_view fragment) const;
    bool contains(std::string_view fragment) const { return !matching(fragment).empty(); }
    // Everything as a log file would hold it.
    std::string text() const;

  private:
    class Sink;
    std::shared_ptr<Sink> sink_;
    int previous_level_;
    std::shared_ptr<RotatingFileSink> previous_file_;
    std::shared_ptr<ConsoleSink> previous_console_;
};

}  // namespace camaralumo::testing
