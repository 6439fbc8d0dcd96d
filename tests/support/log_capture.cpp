#include "tests/support/log_capture.h"

#include <mutex>

namespace camaralumo::testing {

// Takes the console's place and keeps each record in memory.
class LogCapture::Sink : public ConsoleSink {
  public:
    Sink() : ConsoleSink(DEBUG) {}
    void write(std::string_view line) override {
        std::lock_guard lock(mutex_);
        records_.emplace_back(line);
    }
    std::vector<std::string> records() const {
        std::lock_guard lock(mutex_);
        return records_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> records_;
};

LogCapture::LogCapture()
    : sink_(std::make_shared<Sink>()),
      previous_level_(logger().level()),
      previous_file_(logger().file_sink()),
      previous_console_(logger().console_sink()) {
    logger().set_file_sink(nullptr);
    logger().set_console_sink(sink_);
    logger().set_level(DEBUG);
}

LogCapture::~LogCapture() {
    logger().set_file_sink(previous_file_);
    logger().set_console_sink(previous_console_);
    logger().set_level(previous_level_);
}

std::vector<std::string> LogCapture::lines() const {
    std::vector<std::string> out = sink_->records();
    for (auto& line : out)
        if (!line.empty() && line.back() == '\n') line.pop_back();
    return out;
}

std::vector<std::string> LogCapture::matching(std::string_view fragment) const {
    std::vector<std::string> out;
    for (auto& line : lines())
        if (line.find(fragment) != std::string::npos) out.push_back(line);
    return out;
}

std::string LogCapture::text() const {
    std::string out;
    for (const auto& record : sink_->records()) out += record;
    return out;
}

}  // namespace camaralumo::testing
