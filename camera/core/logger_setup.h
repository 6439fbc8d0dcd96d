#pragma once
// Setting up the logger: the basic set-up every program does first, and the
// logging_* keys of a configuration applied on top of it.
#include <filesystem>
#include <optional>
#include <string_view>

#include "camera/core/logger.h"

namespace camaralumo {

class RuntimeConfig;

// Basic set-up: monitor.log in the program folder at DEBUG, the console sink
// and the start marker; calling it again adds nothing.
Logger& make_logger();

// Applies the logging_* keys of a configuration (see the level and path rules).
Logger& configure_logger(const RuntimeConfig& config);

// The same two steps on a given logger, with the file that the basic set-up
// opens when the logger has none (tests use their own loggers and folders).
void setup_logger_basics(Logger& log, const std::filesystem::path& first_file);
Logger& configure_logger(Logger& log, const RuntimeConfig& config,
                         const std::filesystem::path& first_file);

// The log path rule: empty -> "monitor.log"; "~" -> home; relative -> program folder.
std::filesystem::path resolve_log_path(std::string_view value);

// Opens the managed file sink for `path` or, failing that, for Logs/<name> in
// the local data folder; returns the path in use, or nullopt when none opened.
std::optional<std::filesystem::path> open_managed_file_sink(Logger& log,
                                                            const std::filesystem::path& path,
                                                            int level, long long max_bytes,
                                                            int backup_count);

}  // namespace camaralumo
