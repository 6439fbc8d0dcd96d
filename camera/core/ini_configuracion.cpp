#include "camera/core/ini_configuracion.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "camera/core/app_paths.h"
#include "camera/core/atomic_file.h"
#include "camera/core/ini_document.h"
#include "camera/core/logger.h"
#include "camera/platform/file_access.h"
#include "camera/text/ascii_text.h"

namespace camaralumo {
namespace {

constexpr std::string_view kOldHttpPath = "/camera/live_image.lp";
constexpr std::string_view kNewHttpPath = "/camera/current.jpg";

// ---- the document on disk ---------------------------------------------------

// Reads the file when one exists. A path that exists but cannot be read as a
// regular file (a symbolic link included: a write-back would replace the link)
// is an error: such a file must never be replaced by defaults. `stamp`, when
// given, receives the version that was read.
std::optional<IniDocument> read_document(const std::filesystem::path& path,
                                         platform::FileStamp* stamp = nullptr) {
    platform::FileSnapshot snapshot;
    try {
        if (platform::file_kind(path) == platform::FileKind::missing) return std::nullopt;
        snapshot = platform::read_regular_file(path);
    } catch (const std::filesystem::filesystem_error& e) {
        throw ConfigReadError("No se pudo leer " + path_to_utf8(path) + ": " + e.code().message());
    }
    if (stamp != nullptr) *stamp = snapshot.stamp;
    return IniDocument::parse(snapshot.bytes, path_to_utf8(path));
}

// Whether the file at `path` is still the version `read`.
bool unchanged_since(const std::filesystem::path& path, const platform::FileStamp& read) {
    try {
        return platform::file_stamp(path) == read;
    } catch (const std::filesystem::filesystem_error&) {
        return false;
    }
}

bool no_entry_at(const std::filesystem::path& path) {
    std::error_code ec;
    return !std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// Adds missing sections and options in table order (but for the options a
// file may leave out) and migrates the old HTTP path.
bool complete_document(IniDocument& doc) {
    bool changed = false;
    for (const auto& spec : DEFAULTS) {
        if (doc.section(spec.name) == nullptr) changed = true;
        IniSection& section = doc.add_section(spec.name);
        for (const auto& opt : spec.options) {
            if (!opt.optional_in_file && section.find(opt.option) == nullptr) {
                section.set(opt.option, std::string(opt.default_text));
                changed = true;
            }
        }
    }
    IniSection& leuze = *doc.section("Leuze_LCAM");
    if (ascii_lower(trim(*leuze.find("http_path"))) == kOldHttpPath) {
        leuze.set("http_path", std::string(kNewHttpPath));
        changed = true;
    }
    return changed;
}

struct Completed {
    IniDocument doc;
    bool changed;
    std::optional<platform::FileStamp> stamp;  // the version read; none when no file was
};

Completed read_and_complete(const std::filesystem::path& path) {
    platform::FileStamp stamp;
    auto read = read_document(path, &stamp);
    Completed c{read ? std::move(*read) : IniDocument{}, !read.has_value(), std::nullopt};
    if (read) c.stamp = stamp;
    if (complete_document(c.doc)) c.changed = true;
    return c;
}

// ---- readers ----------------------------------------------------------------

std::optional<long long> parse_whole(std::string_view text) {
    const auto v = parse_decimal(text);
    if (!v) return std::nullopt;
    const double t = std::trunc(*v);
    // Beyond the 64-bit range the number cannot be kept: treat it as unparsable.
    if (!(t > -9.2e18 && t < 9.2e18)) return std::nullopt;
    return static_cast<long long>(t);
}

std::optional<long long> parse_integer_literal(std::string_view text) {
    const std::string_view t = trim(text);
    if (t.empty()) return std::nullopt;
    const size_t start = (t[0] == '+') ? 1 : 0;
    long long v = 0;
    auto [ptr, ec] = std::from_chars(t.data() + start, t.data() + t.size(), v);
    if (ec != std::errc() || ptr != t.data() + t.size()) return std::nullopt;
    return v;
}

std::optional<Colour> parse_colour(std::string_view text) {
    std::vector<long long> parts;
    size_t pos = 0;
    for (;;) {
        const size_t comma = text.find(',', pos);
        const auto piece =
            text.substr(pos, comma == std::string_view::npos ? text.npos : comma - pos);
        const auto v = parse_integer_literal(piece);
        if (!v) return std::nullopt;
        parts.push_back(std::clamp<long long>(*v, 0, 255));
        if (comma == std::string_view::npos) break;
        pos = comma + 1;
    }
    if (parts.size() != 3) return std::nullopt;
    return Colour{static_cast<int>(parts[0]), static_cast<int>(parts[1]),
                  static_cast<int>(parts[2])};
}

bool is_backend_name(std::string_view name) {
    return std::find(kBackendNames.begin(), kBackendNames.end(), name) != kBackendNames.end();
}

// Where a value above its option's guarding maximum came from, for the warning;
// empty for the defaults themselves.
struct ValueSource {
    std::string_view section;
    std::string_view text;
};

void warn_above_max(const OptionSpec& spec, const ValueSource& source) {
    if (!spec.warn_above_max || source.section.empty()) return;
    logger().warning("[CONFIG] {}.{} = {} supera el maximo; se usara {}.", source.section,
                     spec.option, py_repr(std::string(source.text)),
                     static_cast<long long>(*spec.max));
}

double apply_range(double v, const OptionSpec& spec, const ValueSource& source) {
    if (spec.min && v < *spec.min) v = *spec.min;
    if (spec.max && v > *spec.max) {
        warn_above_max(spec, source);
        v = *spec.max;
    }
    return v;
}

long long apply_range(long long v, const OptionSpec& spec, const ValueSource& source) {
    if (spec.min && static_cast<double>(v) < *spec.min) v = static_cast<long long>(*spec.min);
    if (spec.max && static_cast<double>(v) > *spec.max) {
        warn_above_max(spec, source);
        v = static_cast<long long>(*spec.max);
    }
    return v;
}

// Turns one option's text into its value; `fallback` is the default's value
// (null for the defaults themselves), `section` the section it was read from.
ConfigValue read_value(const OptionSpec& spec, std::string_view raw, const ConfigValue* fallback,
                       std::string_view section = {}) {
    const std::string_view text = trim(raw);
    const ValueSource source{fallback != nullptr ? section : std::string_view(), text};
    switch (spec.reader) {
        case Reader::Text:
            return std::string(text);
        case Reader::Whole:
        case Reader::Radius: {
            const auto v = parse_whole(text);
            return apply_range(v ? *v : std::get<long long>(*fallback), spec, source);
        }
        case Reader::Real: {
            const auto v = parse_decimal(text);
            return apply_range(v ? *v : std::get<double>(*fallback), spec, source);
        }
        case Reader::OptionalReal: {
            const auto v = parse_decimal(text);
            return v ? *v : std::numeric_limits<double>::quiet_NaN();
        }
        case Reader::Flag: {
            const auto v = parse_flag_word(text);
            return v ? *v : std::get<bool>(*fallback);
        }
        case Reader::Switch: {
            if (const auto v = parse_whole(text)) return *v;
            if (const auto f = parse_flag_word(text)) return static_cast<long long>(*f ? 1 : 0);
            return std::get<long long>(*fallback);
        }
        case Reader::Colour: {
            const auto v = parse_colour(text);
            return v ? *v : std::get<Colour>(*fallback);
        }
        case Reader::Backend: {
            std::string name = ascii_lower(text);
            if (is_backend_name(name)) return name;
            if (fallback != nullptr)  // the defaults themselves are never warned about
                logger().warning("Backend desconocido {}; se usara 'auto'.", py_repr(name));
            return std::string("auto");
        }
        case Reader::BackendList: {
            TextList names;
            if (text.empty()) return names;
            size_t pos = 0;
            for (;;) {
                const size_t comma = text.find(',', pos);
                const auto piece =
                    text.substr(pos, comma == std::string_view::npos ? text.npos : comma - pos);
                std::string name = ascii_lower(trim(piece));
                if (name != "auto" && is_backend_name(name)) names.push_back(std::move(name));
                if (comma == std::string_view::npos) break;
                pos = comma + 1;
            }
            return names;
        }
    }
    return std::string(text);
}

const RuntimeConfig& default_values() {
    static const RuntimeConfig defaults = [] {
        RuntimeConfig cfg;
        for (const auto& section : DEFAULTS)
            for (const auto& opt : section.options)
                cfg.set(std::string(opt.key), read_value(opt, opt.default_text, nullptr));
        return cfg;
    }();
    return defaults;
}

RuntimeConfig interpret(const IniDocument& doc, const std::filesystem::path& path) {
    const RuntimeConfig& defaults = default_values();
    RuntimeConfig cfg;
    for (const auto& section : DEFAULTS) {
        const IniSection* s = doc.section(section.name);
        for (const auto& opt : section.options) {
            const std::string* text = s ? s->find(opt.option) : nullptr;
            const std::string key(opt.key);
            cfg.set(key, read_value(opt, text ? *text : opt.default_text, &defaults.at(key),
                                    section.name));
        }
    }
    const long long min_r = cfg.whole("hc_minRadius");
    const long long max_r = cfg.whole("hc_maxRadius");
    if (max_r != 0 && max_r < min_r) {
        cfg.set("hc_minRadius", max_r);
        cfg.set("hc_maxRadius", min_r);
    }
    cfg.set("config_path", path_to_utf8(path));
    return cfg;
}

}  // namespace

std::optional<double> parse_decimal(std::string_view raw) {
    std::string_view t = trim(raw);
    const bool negative = !t.empty() && t[0] == '-';
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.remove_prefix(1);
    // from_chars would also take "inf" and "nan": a decimal starts with a digit or a point.
    if (t.empty() || !(std::isdigit(static_cast<unsigned char>(t[0])) || t[0] == '.'))
        return std::nullopt;
    double v = 0;
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || ptr != t.data() + t.size() || !std::isfinite(v)) return std::nullopt;
    return negative ? -v : v;
}

std::optional<bool> parse_flag_word(std::string_view text) {
    const std::string t = ascii_lower(trim(text));
    if (t == "1" || t == "yes" || t == "true" || t == "on") return true;
    if (t == "0" || t == "no" || t == "false" || t == "off") return false;
    return std::nullopt;
}

const OptionSpec* find_option_spec(std::string_view section, std::string_view option) {
    const std::string name = ascii_lower(option);
    for (const auto& s : DEFAULTS) {
        if (s.name != section) continue;
        for (const auto& o : s.options)
            if (o.option == name) return &o;
    }
    return nullptr;
}

std::optional<IniDocument> read_camera_document(const std::filesystem::path& path) {
    return read_document(absolute_normal(path));
}

std::optional<RuntimeConfig> peek_camera_cfg(const std::filesystem::path& path_in) {
    const auto path = absolute_normal(path_in);
    const std::optional<IniDocument> doc = read_document(path);
    if (!doc) return std::nullopt;
    return interpret(*doc, path);
}

RuntimeConfig default_runtime_config(const std::filesystem::path& path) {
    RuntimeConfig cfg = default_values();
    cfg.set("config_path", path_to_utf8(absolute_normal(path)));
    return cfg;
}

RuntimeConfig load_camera_cfg(const std::filesystem::path& path_in) {
    const auto path = absolute_normal(path_in);
    Completed c = read_and_complete(path);
    // A save that came in since the read is not overwritten with the older
    // document; the next load completes the new one.
    const bool still_as_read = c.stamp ? unchanged_since(path, *c.stamp) : no_entry_at(path);
    if (c.changed && !still_as_read) {
        logger().warning("[CONFIG] No se pudo actualizar {}: {}", path,
                         "el archivo cambió mientras se leía; se completará en la próxima carga");
    } else if (c.changed) {
        try {
            write_file_atomically(path, c.doc.serialise());
            logger().info("[CONFIG] INI creado/actualizado en: {}", path);
        } catch (const std::filesystem::filesystem_error& e) {
            logger().warning("[CONFIG] No se pudo actualizar {}: {}", path, e.code().message());
        }
    } else {
        logger().info("[CONFIG] INI cargado desde: {}", path);
    }
    return interpret(c.doc, path);
}

void update_camera_config(const std::filesystem::path& path_in, const ConfigUpdates& updates) {
    const auto path = absolute_normal(path_in);
    Completed c = read_and_complete(path);
    for (const auto& [section, options] : updates) {
        IniSection& s = c.doc.add_section(section);
        for (const auto& [name, value] : options) s.set(name, value);
    }
    write_file_atomically(path, c.doc.serialise());
}

}  // namespace camaralumo
