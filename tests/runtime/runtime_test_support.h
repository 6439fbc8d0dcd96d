#pragma once
// Helpers of the runtime tests: reading the monitor's log and waiting for it.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/polling.h"

namespace camaralumo::testing {

// The messages of a log file, one per record (continuation lines of a record
// with a trace are left out), without the time, level and logger name.
std::vector<std::string> log_messages(const std::filesystem::path& log_file);
// The level name of each record ("INFO", "DEBUG"...), parallel to log_messages.
std::vector<std::string> log_levels(const std::filesystem::path& log_file);

// Index of the first message at or after `from` that contains `text`; -1 if none.
int find_message(const std::vector<std::string>& messages, std::string_view text, int from = 0);
int count_messages(const std::vector<std::string>& messages, std::string_view text);

// A minimal INI for the runtime: fast supervisor ticks, DEBUG log to `log_file`,
// and the given extra lines appended to their sections.
std::string runtime_ini(const std::filesystem::path& log_file, double check_period, double warm_up,
                        std::string_view extra_app = "", std::string_view extra_cnc = "");

}  // namespace camaralumo::testing
