#include "camera/core/logger_setup.h"

#include <algorithm>
#include <mutex>
#include <variant>
#include <vector>

#include "camera/core/app_paths.h"
#include "camera/core/runtime_config.h"
#include "camera/platform/files.h"
#include "camera/text/ascii_text.h"

namespace camaralumo {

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
                log.warning("No se pudo escribir el log solicitado ({}). Usando: {}",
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

    if (auto console = log.console_sink()) console->set_level(level);

    // The new file opens before the old one is replaced, so records of other
    // threads always find a file; the old one closes once no writer holds it.
    const bool to_file = config.contains("logging_to_file") ? config.flag("logging_to_file") : true;
    if (!to_file) log.set_file_sink(nullptr);
    if (to_file) {
        const std::string file =
            config.contains("logging_file") ? config.text("logging_file") : "monitor.log";
        const long long max_bytes =
            config.contains("logging_max_bytes") ? config.whole("logging_max_bytes") : 8388608;
        const long long backups =
            config.contains("logging_backup_count") ? config.whole("logging_backup_count") : 10;
        if (!open_managed_file_sink(log, resolve_log_path(file), level,
                                    std::max<long long>(max_bytes, 1024),
                                    static_cast<int>(std::clamp<long long>(backups, 1, 1000000))))
            log.set_file_sink(nullptr);  // neither file opens: no file, as configured before
    }
    return log;
}

}  // namespace camaralumo
