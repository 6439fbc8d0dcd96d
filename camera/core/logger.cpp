#include "camera/core/logger.h"

#include <algorithm>
#include <ctime>

#include "camera/core/app_paths.h"
#include "camera/platform/clock.h"
#include "camera/platform/files.h"
#include "camera/text/ascii_text.h"

namespace camaralumo {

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
            default: {
                const auto byte = static_cast<unsigned char>(c);
                if (byte < 0x20 || byte == 0x7f) {
                    constexpr char kHex[] = "0123456789abcdef";
                    out += "\\x";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 0xf];
                    break;
                }
                if (c == quote) out += '\\';
                out += c;
            }
        }
    }
    out += quote;
    return out;
}

std::string log_safe_text(std::string_view text, std::size_t max_bytes) {
    const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
    if (plain && text.size() <= max_bytes) return std::string(text);
    std::size_t keep = std::min(max_bytes, text.size());
    // Not inside a character: back to the start of the one cut.
    while (keep > 0 && keep < text.size() &&
           (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80)
        --keep;
    std::string out = py_repr(text.substr(0, keep));
    if (keep < text.size()) out += "… (" + std::to_string(text.size() - keep) + " bytes más)";
    return out;
}

// ---- sinks ----------------------------------------------------------------

namespace {
// One file sink writes at a time, whichever sink it is: while the log is
// reopened, the old sink (still in the hands of threads that took it) and its
// successor append to the same file through two handles. Windows appends
// through an append-only handle in one step; Wine finds the end and then
// writes, so two handles at once overwrote each other's records.
std::mutex g_file_sink_mutex;
}  // namespace

RotatingFileSink::RotatingFileSink(std::filesystem::path path, int level, long long max_bytes,
                                   int backup_count)
    : LogSink(level),
      path_(std::move(path)),
      max_bytes_(max_bytes),
      // A rotation looks at each copy under the log's lock: a count in the
      // millions would stop every thread that logs.
      backup_count_(std::clamp(backup_count, 1, kMaxBackupCount)) {
    std::filesystem::create_directories(path_.parent_path());
    open();
}

RotatingFileSink::~RotatingFileSink() {
    if (file_ != nullptr) std::fclose(file_);
}

void RotatingFileSink::open() {
    // Not inherited: a child (the bridge, a hidden command) must not keep the
    // log open, which would also stop its rotation on Windows.
    file_ = platform::open_for_append_not_inherited(path_);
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
        // Two appends: GCC 12 reports a false overlap (-Wrestrict) in "." + text.
        auto p = path_;
        p += ".";
        p += std::to_string(n);
        return p;
    };
    // The copies F.1 .. F.last in a row; the first missing number ends them.
    int last = 0;
    while (last < backup_count_ && std::filesystem::exists(numbered(last + 1), ec)) ++last;
    if (last == backup_count_) {
        std::filesystem::remove(numbered(last), ec);  // the oldest copy goes
        --last;
    }
    for (int n = last; n >= 1; --n) std::filesystem::rename(numbered(n), numbered(n + 1), ec);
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
    std::lock_guard lock(g_file_sink_mutex);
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
    // Never destroyed, so that threads still running while the process ends
    // (a camera read given up on) can log. Records are flushed as written.
    static auto* const instance = new Logger;
    return *instance;
}

}  // namespace camaralumo
