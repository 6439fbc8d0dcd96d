#include "camera/core/logger.h"

#include <algorithm>
#include <cstdarg>
#include <ctime>
#include <variant>

#include "camera/core/app_paths.h"
#include "camera/core/ini_document.h"
#include "camera/core/runtime_config.h"
#include "camera/platform/clock.h"
#include "camera/platform/files.h"

namespace camaralumo {

namespace detail {

std::string vformat_printf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, args);
        out.resize(static_cast<size_t>(n));
    }
    va_end(args);
    return out;
}

}  // namespace detail

std::string level_name(int level) {
    switch (level) {
        case NOTSET:
            return "NOTSET";
        case DEBUG:
            return "DEBUG";
        case INFO:
            return "INFO";
        case WARNING:
            return "WARNING";
        case ERROR:
            return "ERROR";
        case CRITICAL:
            return "CRITICAL";
        default:
            return "Level " + std::to_string(level);
    }
}

int parse_level(std::string_view text) {
    const std::string_view t = trim(text);
    if (!t.empty()) {
        size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
        bool digits = i < t.size();
        for (size_t k = i; k < t.size(); ++k) digits = digits && t[k] >= '0' && t[k] <= '9';
        if (digits && t.size() - i <= 9) return std::stoi(std::string(t));
    }
    std::string upper(t);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (upper == "DEBUG") return DEBUG;
    if (upper == "INFO") return INFO;
    if (upper == "WARNING" || upper == "WARN") return WARNING;
    if (upper == "ERROR") return ERROR;
    if (upper == "CRITICAL" || upper == "FATAL") return CRITICAL;
    if (upper == "NOTSET") return NOTSET;
    return INFO;
}

std::string py_repr(std::string_view text) {
    const bool has_single = text.find('\'') != std::string_view::npos;
    const bool has_double = text.find('"') != std::string_view::npos;
    const char quote = (has_single && !has_double) ? '"' : '\'';
    std::string out(1, quote);
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c == quote) out += '\\';
                out += c;
        }
    }
    out += quote;
    return out;
}

// ---- sinks ----------------------------------------------------------------

RotatingFileSink::RotatingFileSink(std::filesystem::path path, int level, long long max_bytes,
                                   int backup_count)
    : LogSink(level), path_(std::move(path)), max_bytes_(max_bytes), backup_count_(backup_count) {
    std::filesystem::create_directories(path_.parent_path());
    open();
}

RotatingFileSink::~RotatingFileSink() {
    if (file_ != nullptr) std::fclose(file_);
}

void RotatingFileSink::open() {
#ifdef _WIN32
    file_ = _wfopen(path_.c_str(), L"ab");
#else
    file_ = std::fopen(path_.c_str(), "ab");
#endif
    if (file_ == nullptr)
        throw std::filesystem::filesystem_error("no se pudo abrir el log", path_,
                                                std::error_code(errno, std::generic_category()));
    std::error_code ec;
    const auto size = std::filesystem::file_size(path_, ec);
    size_ = ec ? 0 : static_cast<long long>(size);
}

void RotatingFileSink::rotate() {
    std::fclose(file_);
    file_ = nullptr;
    std::error_code ec;
    auto numbered = [this](int n) {
        auto p = path_;
        p += "." + std::to_string(n);
        return p;
    };
    for (int n = backup_count_ - 1; n >= 1; --n) {
        if (std::filesystem::exists(numbered(n), ec)) {
            std::filesystem::remove(numbered(n + 1), ec);
            std::filesystem::rename(numbered(n), numbered(n + 1), ec);
        }
    }
    std::filesystem::remove(numbered(1), ec);
    std::filesystem::rename(path_, numbered(1), ec);
    const bool moved = !ec;
    open();
    // When the file could not be moved aside (another process holds it open),
    // go on appending and count a full period from here: rotating again at the
    // next record would push every copy out one by one.
    if (!moved) size_ = 0;
}

void RotatingFileSink::write(std::string_view line) {
    std::lock_guard lock(mutex_);
    try {
        if (file_ == nullptr) {
            open();  // an earlier reopen failed: only try again, never rotate
        } else if (size_ > 0 && size_ + static_cast<long long>(line.size()) >= max_bytes_) {
            // An empty file is never rotated: that would only push out the oldest copy.
            rotate();
        }
    } catch (const std::exception&) {
        if (file_ == nullptr) return;  // no file now; the console still has the line
    }
    if (std::fwrite(line.data(), 1, line.size(), file_) == line.size()) {
        size_ += static_cast<long long>(line.size());
    }
    std::fflush(file_);
}

void ConsoleSink::write(std::string_view line) {
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// ---- logger ---------------------------------------------------------------

std::string Logger::describe(const std::exception_ptr& failure) {
    if (!failure) return "(sin detalle del fallo)";
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return std::string("Excepcion: ") + e.what();
    } catch (...) {
        return "Excepcion desconocida";
    }
}

std::shared_ptr<RotatingFileSink> Logger::file_sink() const {
    std::lock_guard lock(sinks_mutex_);
    return sinks_->file;
}

std::shared_ptr<ConsoleSink> Logger::console_sink() const {
    std::lock_guard lock(sinks_mutex_);
    return sinks_->console;
}

void Logger::set_file_sink(std::shared_ptr<RotatingFileSink> sink) {
    std::lock_guard lock(sinks_mutex_);
    sinks_ = std::make_shared<const Sinks>(Sinks{std::move(sink), sinks_->console});
}

void Logger::set_console_sink(std::shared_ptr<ConsoleSink> sink) {
    std::lock_guard lock(sinks_mutex_);
    sinks_ = std::make_shared<const Sinks>(Sinks{sinks_->file, std::move(sink)});
}

void Logger::emit(int level, const std::string& message) {
    std::shared_ptr<const Sinks> sinks;
    {
        std::lock_guard lock(sinks_mutex_);
        sinks = sinks_;
    }
    if (!sinks->file && !sinks->console) return;

    const std::tm tm = platform::local_time(std::time(nullptr));
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S %d-%m-%Y", &tm);
    std::string name = level_name(level);
    if (name.size() < 8) name.append(8 - name.size(), ' ');
    const std::string line =
        std::string(stamp) + " | " + name + " | " + kName + " | " + message + "\n";
    if (sinks->file && level >= sinks->file->level()) sinks->file->write(line);
    if (sinks->console && level >= sinks->console->level()) sinks->console->write(line);
}

Logger& logger() {
    static Logger instance;
    return instance;
}

// ---- set-up ---------------------------------------------------------------

std::filesystem::path resolve_log_path(std::string_view value) {
    const std::string_view v = trim(value);
    return absolute_normal(v.empty() ? std::filesystem::path("monitor.log") : path_from_utf8(v),
                           app_dir());
}

std::optional<std::filesystem::path> open_managed_file_sink(Logger& log,
                                                            const std::filesystem::path& path,
                                                            int level, long long max_bytes,
                                                            int backup_count) {
    std::vector<std::filesystem::path> candidates{path};
    try {
        const auto name = path.has_filename() ? path.filename() : "monitor.log";
        auto fallback = absolute_normal(local_data_dir() / "Logs" / name);
        if (fallback != path) candidates.push_back(fallback);
    } catch (const std::exception&) {
        // No local data folder: only the requested file is tried.
    }

    std::string first_error;
    for (const auto& candidate : candidates) {
        try {
            auto sink =
                std::make_shared<RotatingFileSink>(candidate, level, max_bytes, backup_count);
            log.set_file_sink(std::move(sink));
            if (candidate != path) {
                log.warning("No se pudo escribir el log solicitado (%s). Usando: %s",
                            first_error.empty() ? path_to_utf8(path) : first_error, candidate);
            }
            return candidate;
        } catch (const std::exception& e) {
            if (first_error.empty()) {
                const auto* fe = dynamic_cast<const std::filesystem::filesystem_error*>(&e);
                first_error =
                    path_to_utf8(candidate) + ": " + (fe ? fe->code().message() : e.what());
            }
        }
    }
    return std::nullopt;
}

namespace {
std::mutex setup_mutex;
}  // namespace

void setup_logger_basics(Logger& log, const std::filesystem::path& first_file) {
    log.set_level(DEBUG);
    if (!log.file_sink()) open_managed_file_sink(log, first_file, DEBUG, 8388608, 10);
    if (!log.console_sink() && platform::has_usable_stderr())
        log.set_console_sink(std::make_shared<ConsoleSink>(DEBUG));
    if (!log.start_marked()) {
        log.mark_start();
        log.info("\n\n*****NUEVA INICIALIZACION*****");
    }
}

Logger& make_logger() {
    std::lock_guard lock(setup_mutex);
    setup_logger_basics(logger(), resolve_log_path("monitor.log"));
    return logger();
}

Logger& configure_logger(const RuntimeConfig& config) {
    std::lock_guard lock(setup_mutex);
    return configure_logger(logger(), config, resolve_log_path("monitor.log"));
}

Logger& configure_logger(Logger& log, const RuntimeConfig& config,
                         const std::filesystem::path& first_file) {
    setup_logger_basics(log, first_file);

    const int level = config.contains("logging_level")
                          ? std::visit(
                                [](const auto& v) -> int {
                                    using T = std::decay_t<decltype(v)>;
                                    if constexpr (std::is_same_v<T, long long>)
                                        return static_cast<int>(v);
                                    else if constexpr (std::is_same_v<T, std::string>)
                                        return parse_level(v);
                                    else
                                        return INFO;
                                },
                                config.at("logging_level"))
                          : INFO;
    log.set_level(level);

    log.set_file_sink(nullptr);  // the old file closes once no writer holds it
    if (auto console = log.console_sink()) console->set_level(level);

    const bool to_file = config.contains("logging_to_file") ? config.flag("logging_to_file") : true;
    if (to_file) {
        const std::string file =
            config.contains("logging_file") ? config.text("logging_file") : "monitor.log";
        const long long max_bytes =
            config.contains("logging_max_bytes") ? config.whole("logging_max_bytes") : 8388608;
        const long long backups =
            config.contains("logging_backup_count") ? config.whole("logging_backup_count") : 10;
        open_managed_file_sink(log, resolve_log_path(file), level,
                               std::max<long long>(max_bytes, 1024),
                               static_cast<int>(std::clamp<long long>(backups, 1, 1000000)));
    }
    return log;
}

}  // namespace camaralumo
