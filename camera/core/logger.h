#pragma once
// The one logger of both programs, "CNCMonitor": a rotating log file and the
// console, one line per record:
//   "%H:%M:%S %d-%m-%Y | LEVEL    | CNCMonitor | message"
// Messages take {} placeholders, checked against the arguments at compile time;
// paths are written as UTF-8 text, without quotes.
#include <fmt/format.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>

#include "camera/core/app_paths.h"

namespace camaralumo {

enum LogLevel : int { NOTSET = 0, DEBUG = 10, INFO = 20, WARNING = 30, ERROR = 40, CRITICAL = 50 };

// "INFO", "WARNING", ... or "Level N" for other numbers.
std::string level_name(int level);
// A whole number (or text of one) is the level itself; else a level name
// (WARN, FATAL accepted) in any case; anything else is INFO.
int parse_level(std::string_view text);
// Python-style repr of a text: quoted with single quotes where possible,
// control characters escaped ("\\n", "\\x1b").
std::string py_repr(std::string_view text);

// Text from outside (a QR code, a host's token) for a log line: as it is when
// it is short and holds no control character; else its first `max_bytes`
// (cut between characters) as py_repr, and the bytes left out. So no text can
// make a log line look like several, or bury the log.
std::string log_safe_text(std::string_view text, std::size_t max_bytes = 200);

namespace detail {
// What a message argument is formatted as: paths become their UTF-8 text,
// everything else is passed on as it is.
template <class T>
using log_arg_t = std::conditional_t<std::is_same_v<std::remove_cvref_t<T>, std::filesystem::path>,
                                     std::string, const std::remove_cvref_t<T>&>;

template <class T>
decltype(auto) log_arg(const T& v) {
    if constexpr (std::is_same_v<T, std::filesystem::path>)
        return path_to_utf8(v);
    else
        return (v);
}
}  // namespace detail

// The format string of a message with arguments A...
template <class... A>
using message_format = fmt::format_string<detail::log_arg_t<A>...>;

// Formats a message the way the logger does: {} placeholders, paths as UTF-8.
template <class... A>
std::string format_message(message_format<A...> format, const A&... args) {
    return fmt::vformat(fmt::string_view(format), fmt::make_format_args(detail::log_arg(args)...));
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
    // The most rotated copies kept, whatever the configuration asks.
    static constexpr int kMaxBackupCount = 100;

    // Creates the folder and opens the file for appending; throws
    // std::filesystem::filesystem_error when either fails. `backup_count` is
    // kept between 1 and kMaxBackupCount.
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
    void log(int level, message_format<A...> format, const A&... args) {
        if (enabled_for(level)) emit(level, format_message<A...>(format, args...));
    }
    template <class... A>
    void debug(message_format<A...> format, const A&... args) {
        log<A...>(DEBUG, format, args...);
    }
    template <class... A>
    void info(message_format<A...> format, const A&... args) {
        log<A...>(INFO, format, args...);
    }
    template <class... A>
    void warning(message_format<A...> format, const A&... args) {
        log<A...>(WARNING, format, args...);
    }
    template <class... A>
    void error(message_format<A...> format, const A&... args) {
        log<A...>(ERROR, format, args...);
    }
    // An ERROR record followed by the description of the failure being handled.
    template <class... A>
    void exception(const std::exception_ptr& failure, message_format<A...> format,
                   const A&... args) {
        if (enabled_for(ERROR))
            emit(ERROR, format_message<A...>(format, args...) + "\n" + describe(failure));
    }

    // Sink management, used by the set-up (logger_setup.h) and tests.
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

// The logger, without any set-up (see logger_setup.h).
Logger& logger();

}  // namespace camaralumo
