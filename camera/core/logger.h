#pragma once
// The one logger of both programs, "CNCMonitor": a rotating log file and the
// console, one line per record:
//   "%H:%M:%S %d-%m-%Y | LEVEL    | CNCMonitor | message"
// Messages take printf-style placeholders; std::string and paths may be passed
// for %s directly.
#include <atomic>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "camera/core/app_paths.h"

namespace camaralumo {

class RuntimeConfig;

enum LogLevel : int { NOTSET = 0, DEBUG = 10, INFO = 20, WARNING = 30, ERROR = 40, CRITICAL = 50 };

// "INFO", "WARNING", ... or "Level N" for other numbers.
std::string level_name(int level);
// A whole number (or text of one) is the level itself; else a level name
// (WARN, FATAL accepted) in any case; anything else is INFO.
int parse_level(std::string_view text);
// Python-style repr of a text: quoted with single quotes where possible.
std::string py_repr(std::string_view text);

namespace detail {
inline const char* printf_arg(const std::string& s) {
    return s.c_str();
}
inline const char* printf_arg(const char* s) {
    return s;
}
template <class T>
T printf_arg(T v) requires std::is_arithmetic_v<T> || std::is_pointer_v<T> {
    return v;
}
std::string vformat_printf(const char* fmt, ...);

template <class T>
decltype(auto) normalise_arg(const T& v) {
    if constexpr (std::is_same_v<T, std::filesystem::path>)
        return path_to_utf8(v);
    else if constexpr (std::is_same_v<T, std::string_view>)
        return std::string(v);
    else
        return (v);
}
template <class... A>
std::string format_held(const char* fmt, const A&... held) {
    return vformat_printf(fmt, printf_arg(held)...);
}
}  // namespace detail

// printf-style formatting that accepts std::string, std::string_view and paths for %s.
template <class... A>
std::string format_message(const char* fmt, const A&... args) {
    if constexpr (sizeof...(A) == 0) {
        return fmt;
    } else {
        return detail::format_held(fmt, detail::normalise_arg(args)...);
    }
}

// Writes formatted lines; each sink writes a record whole under its own lock.
class LogSink {
  public:
    explicit LogSink(int level) : level_(level) {}
    virtual ~LogSink() = default;
    int level() const { return level_.load(); }
    void set_level(int level) { level_.store(level); }
    virtual void write(std::string_view line) = 0;

  private:
    std::atomic<int> level_;
};

// Appends to a file and rotates it to F.1 .. F.N when the next line would make
// the file reach max_bytes.
class RotatingFileSink : public LogSink {
  public:
    // Creates the folder and opens the file for appending; throws
    // std::filesystem::filesystem_error when either fails.
    RotatingFileSink(std::filesystem::path path, int level, long long max_bytes, int backup_count);
    ~RotatingFileSink() override;
    void write(std::string_view line) override;
    const std::filesystem::path& path() const { return path_; }

  private:
    void open();
    void rotate();

    std::filesystem::path path_;
    long long max_bytes_;
    int backup_count_;
    std::mutex mutex_;
    std::FILE* file_ = nullptr;
    long long size_ = 0;
};

class ConsoleSink : public LogSink {
  public:
    using LogSink::LogSink;
    void write(std::string_view line) override;

  private:
    std::mutex mutex_;
};

class Logger {
  public:
    static constexpr const char* kName = "CNCMonitor";

    int level() const { return level_.load(); }
    void set_level(int level) { level_.store(level); }
    bool enabled_for(int level) const { return level >= this->level(); }

    template <class... A>
    void log(int level, const char* fmt, const A&... args) {
        if (enabled_for(level)) emit(level, format_message(fmt, args...));
    }
    template <class... A>
    void debug(const char* fmt, const A&... args) {
        log(DEBUG, fmt, args...);
    }
    template <class... A>
    void info(const char* fmt, const A&... args) {
        log(INFO, fmt, args...);
    }
    template <class... A>
    void warning(const char* fmt, const A&... args) {
        log(WARNING, fmt, args...);
    }
    template <class... A>
    void error(const char* fmt, const A&... args) {
        log(ERROR, fmt, args...);
    }
    // An ERROR record followed by the description of the failure being handled.
    template <class... A>
    void exception(const std::exception_ptr& failure, const char* fmt, const A&... args) {
        if (enabled_for(ERROR))
            emit(ERROR, format_message(fmt, args...) + "\n" + describe(failure));
    }

    // Sink management, used by make_logger/configure_logger and tests.
    std::shared_ptr<RotatingFileSink> file_sink() const;
    std::shared_ptr<ConsoleSink> console_sink() const;
    void set_file_sink(std::shared_ptr<RotatingFileSink> sink);
    void set_console_sink(std::shared_ptr<ConsoleSink> sink);
    bool start_marked() const { return start_marked_; }
    void mark_start() { start_marked_ = true; }

    static std::string describe(const std::exception_ptr& failure);

  private:
    struct Sinks {
        std::shared_ptr<RotatingFileSink> file;
        std::shared_ptr<ConsoleSink> console;
    };
    void emit(int level, const std::string& message);

    std::atomic<int> level_{NOTSET};
    std::atomic<bool> start_marked_{false};
    mutable std::mutex sinks_mutex_;  // only guards the exchange of the sink pair
    std::shared_ptr<const Sinks> sinks_ = std::make_shared<const Sinks>();
};

// The logger, without any set-up.
Logger& logger();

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
