#include "configurator/camera_config_model.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>

#include "camera/core/ini_document.h"
#include "camera/core/number_text.h"
#include "camera/core/runtime_config.h"
#include "camera/text/ascii_text.h"
#include "configurator/field_rows.h"

namespace camaralumo {
namespace {

// ---- building the tables ---------------------------------------------------------

std::vector<FieldSpec> build_field_specs() {
    std::vector<FieldSpec> specs;
    std::set<std::string> seen;
    for (const field_rows::FieldRow& row : field_rows::rows()) {
        const OptionSpec* option = find_option_spec(row.section, row.option);
        FieldSpec spec;
        spec.section = row.section;
        spec.option = row.option;
        if (option == nullptr || option->option != row.option)
            throw std::logic_error("field " + spec.field_id() +
                                   " names no option of the configuration defaults");
        if (!seen.insert(spec.field_id()).second)
            throw std::logic_error("field " + spec.field_id() + " is listed twice");
        spec.label = row.label;
        spec.tab = row.tab;
        spec.group = row.group;
        spec.kind = row.kind;
        if (row.overrides_runtime_key) spec.runtime_key = std::string(option->key);
        for (std::string_view c : field_rows::choices(spec.field_id()))
            spec.choices.emplace_back(c);
        spec.minimum = row.minimum;
        spec.maximum = row.maximum;
        spec.live = row.live;
        spec.preview_restart = row.preview_restart;
        spec.help = field_rows::help(spec.field_id());
        specs.push_back(std::move(spec));
    }
    for (const SectionSpec& section : DEFAULTS)
        for (const OptionSpec& option : section.options) {
            const std::string id = std::string(section.name) + "." + std::string(option.option);
            if (seen.count(id) == 0)
                throw std::logic_error("option " + id + " of the configuration has no field");
        }
    return specs;
}

// ---- number and flag texts ---------------------------------------------------------

// Trimmed, commas read as decimal points, then a decimal real; infinity and
// not-a-number spellings are numbers here, so that they can be refused as such.
std::optional<double> parse_number_text(std::string_view raw) {
    std::string t(trim(raw));
    std::replace(t.begin(), t.end(), ',', '.');
    std::string_view v = t;
    bool negative = false;
    if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
        negative = v[0] == '-';
        v.remove_prefix(1);
    }
    const std::string word = ascii_lower(v);
    if (word == "inf" || word == "infinity")
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    if (word == "nan") return std::numeric_limits<double>::quiet_NaN();
    if (v.empty() || !(std::isdigit(static_cast<unsigned char>(v[0])) || v[0] == '.'))
        return std::nullopt;
    double value = 0;
    auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
    if (ptr != v.data() + v.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Too large gives infinity, too small zero: tell them by the decimal exponent.
        const size_t e = v.find_first_of("eE");
        const std::string_view mantissa = v.substr(0, e);
        long long exponent = 0;
        if (e != std::string_view::npos) {
            std::string_view ev = v.substr(e + 1);
            if (!ev.empty() && ev[0] == '+') ev.remove_prefix(1);
            std::from_chars(ev.data(), ev.data() + ev.size(), exponent);
        }
        const size_t point = mantissa.find('.');
        const std::string_view whole = mantissa.substr(0, point);
        const size_t first = whole.find_first_not_of('0');
        long long magnitude = 0;
        if (first != std::string_view::npos) {
            magnitude = static_cast<long long>(whole.size() - first);
        } else if (point != std::string_view::npos) {
            const std::string_view fraction = mantissa.substr(point + 1);
            magnitude = -static_cast<long long>(fraction.find_first_not_of('0'));
        }
        value = magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::string single_quoted(std::string_view text) {
    return "'" + std::string(text) + "'";
}

FieldError field_error(const FieldSpec& spec, std::string_view what) {
    return FieldError(spec.label + std::string(what));
}

void check_range(const FieldSpec& spec, double value) {
    if (spec.minimum && value < *spec.minimum)
        throw field_error(spec, ": debe ser ≥ " + bound_text(*spec.minimum));
    if (spec.maximum && value > *spec.maximum)
        throw field_error(spec, ": debe ser ≤ " + bound_text(*spec.maximum));
}

double parse_real(const FieldSpec& spec, std::string_view text) {
    const auto v = parse_number_text(text);
    if (!v) throw field_error(spec, ": número no válido");
    if (!std::isfinite(*v)) throw field_error(spec, ": el número debe ser finito");
    check_range(spec, *v);
    return *v;
}

long long parse_whole(const FieldSpec& spec, std::string_view text) {
    const auto v = parse_number_text(text);
    if (!v) throw field_error(spec, ": número entero no válido");
    if (!std::isfinite(*v) || std::trunc(*v) != *v)
        throw field_error(spec, ": debe ser un número entero");
    check_range(spec, *v);
    // Kept as a 64-bit number: anything beyond cannot be stored.
    if (!(*v > -9.2e18 && *v < 9.2e18)) throw field_error(spec, ": número entero no válido");
    return static_cast<long long>(*v);
}

// A whole number as written in a colour: optional sign and digits only.
std::optional<long long> parse_integer_piece(std::string_view piece) {
    std::string_view t = trim(piece);
    if (!t.empty() && t[0] == '+') t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    long long v = 0;
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || ptr != t.data() + t.size()) return std::nullopt;
    return v;
}

std::vector<std::string_view> split_commas(std::string_view text) {
    std::vector<std::string_view> pieces;
    size_t pos = 0;
    for (;;) {
        const size_t comma = text.find(',', pos);
        pieces.push_back(
            text.substr(pos, comma == std::string_view::npos ? text.npos : comma - pos));
        if (comma == std::string_view::npos) return pieces;
        pos = comma + 1;
    }
}

Colour parse_color(const FieldSpec& spec, std::string_view text) {
    std::vector<long long> parts;
    for (std::string_view piece : split_commas(trim(text))) {
        const auto v = parse_integer_piece(piece);
        if (!v) throw field_error(spec, ": usa el formato B,G,R");
        parts.push_back(*v);
    }
    const bool in_range =
        std::all_of(parts.begin(), parts.end(), [](long long c) { return c >= 0 && c <= 255; });
    if (parts.size() != 3 || !in_range)
        throw field_error(spec, ": cada componente debe estar entre 0 y 255");
    return Colour{static_cast<int>(parts[0]), static_cast<int>(parts[1]),
                  static_cast<int>(parts[2])};
}

TextList parse_backend_list(const FieldSpec& spec, std::string_view text) {
    TextList names, rejected;
    for (std::string_view piece : split_commas(trim(text))) {
        std::string name = ascii_lower(trim(piece));
        if (name.empty()) continue;
        const bool known = name != "auto" && std::find(kBackendNames.begin(), kBackendNames.end(),
                                                       name) != kBackendNames.end();
        (known ? names : rejected).push_back(std::move(name));
    }
    if (!rejected.empty()) {
        std::string list;
        for (size_t i = 0; i < rejected.size(); ++i) list += (i ? ", " : "") + rejected[i];
        throw field_error(spec, ": fuentes no válidas: " + list);
    }
    return names;
}

// Characters, not bytes: a FOURCC may hold letters outside ASCII.
size_t utf8_length(std::string_view text) {
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

const std::string& text_of(const RawValue& raw) {
    static const std::string empty;
    const std::string* s = std::get_if<std::string>(&raw);
    return s ? *s : empty;
}

std::string value_text(const FieldValue& value) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                return "";
            else if constexpr (std::is_same_v<T, double>)
                return float_text(v);  // the file's form: 5.0, not 5
            else
                return to_display_text(ConfigValue(v));
        },
        value);
}

// The value of a field, or nullptr when it has none (kept as stored).
template <class T>
const T* value_as(const FieldValues& values, const std::string& id) {
    const auto it = values.find(id);
    return it == values.end() ? nullptr : &std::get<T>(it->second);
}

}  // namespace

// ---- tables -------------------------------------------------------------------------

std::string_view kind_name(FieldKind kind) {
    switch (kind) {
        case FieldKind::Text:
            return "text";
        case FieldKind::Secret:
            return "secret";
        case FieldKind::Path:
            return "path";
        case FieldKind::Int:
            return "int";
        case FieldKind::Float:
            return "float";
        case FieldKind::OptionalFloat:
            return "optional_float";
        case FieldKind::Bool:
            return "bool";
        case FieldKind::Choice:
            return "choice";
        case FieldKind::BackendList:
            return "backend_list";
        case FieldKind::Fourcc:
            return "fourcc";
        case FieldKind::Color:
            return "color";
    }
    return "text";
}

const std::vector<FieldSpec>& FieldTable::rows() const {
    static const std::vector<FieldSpec> specs = build_field_specs();
    return specs;
}

const std::map<std::string, const FieldSpec*>& FieldIndex::map() const {
    static const std::map<std::string, const FieldSpec*> index = [] {
        std::map<std::string, const FieldSpec*> m;
        for (const FieldSpec& spec : FIELD_SPECS) m.emplace(spec.field_id(), &spec);
        return m;
    }();
    return index;
}

const FieldSpec& FieldIndex::at(const std::string& field_id) const {
    const auto& m = map();
    const auto it = m.find(field_id);
    if (it == m.end()) throw std::out_of_range("unknown field " + field_id);
    return *it->second;
}

std::string_view tab_label(std::string_view tab) {
    for (const auto& [id, label] : TAB_LABELS)
        if (id == tab) return label;
    return {};
}

const std::set<std::string>& FieldIdSet::ids() const {
    static const auto sets = [] {
        std::pair<std::set<std::string>, std::set<std::string>> s;
        for (const FieldSpec& spec : FIELD_SPECS) {
            if (spec.live) s.first.insert(spec.field_id());
            if (spec.preview_restart) s.second.insert(spec.field_id());
        }
        return s;
    }();
    return live ? sets.first : sets.second;
}

std::vector<FieldGroup> tab_groups(std::string_view tab) {
    std::vector<FieldGroup> groups;
    for (const FieldSpec& spec : FIELD_SPECS) {
        if (spec.tab != tab) continue;
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&](const FieldGroup& g) { return g.title == spec.group; });
        if (it == groups.end()) it = groups.insert(groups.end(), FieldGroup{spec.group, {}});
        it->fields.push_back(&spec);
    }
    return groups;
}

// ---- texts -------------------------------------------------------------------------

std::optional<bool> parse_field_flag(std::string_view text) {
    std::string t = ascii_lower(trim(text));
    // The one non-ASCII word: "sí" in any case.
    if (t == "s\xc3\x8d") t = "s\xc3\xad";
    if (t == "s\xc3\xad" || t == "si" || t == "1" || t == "on" || t == "yes" || t == "true")
        return true;
    if (t.empty() || t == "0" || t == "no" || t == "off" || t == "false") return false;
    return std::nullopt;
}

std::string float_text(double value) {
    return shortest_real_text(value);
}

std::string bound_text(double value) {
    char buffer[64];
    auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    return std::string(buffer, result.ptr);
}

// ---- operations ----------------------------------------------------------------------

RawValues default_raw_values() {
    RawValues raw;
    for (const FieldSpec& spec : FIELD_SPECS) {
        const OptionSpec* option = find_option_spec(spec.section, spec.option);
        const std::string text(option ? option->default_text : std::string_view());
        if (spec.kind == FieldKind::Bool)
            raw[spec.field_id()] = parse_field_flag(text).value_or(false);
        else
            raw[spec.field_id()] = text;
    }
    return raw;
}

RawValues read_raw_values(const std::filesystem::path& path) {
    return read_raw_values(path, nullptr);
}

RawValues read_raw_values(const std::filesystem::path& path,
                          std::map<std::string, std::string>* problems) {
    const std::optional<IniDocument> doc = read_camera_document(path);
    RawValues raw;
    for (const FieldSpec& spec : FIELD_SPECS) {
        const IniSection* section = doc ? doc->section(spec.section) : nullptr;
        const std::string* stored = section ? section->find(spec.option) : nullptr;
        std::string text;
        if (stored != nullptr) {
            text = *stored;
        } else if (const OptionSpec* option = find_option_spec(spec.section, spec.option)) {
            text = option->default_text;
        }
        if (spec.kind == FieldKind::Bool) {
            const auto flag = parse_field_flag(text);
            if (flag) {
                raw[spec.field_id()] = *flag;
                continue;
            }
            if (problems == nullptr)
                throw FieldError("valor lógico no válido: " + single_quoted(text));
        }
        raw[spec.field_id()] = std::move(text);
    }
    if (problems != nullptr) *problems = value_problems(raw);
    return raw;
}

std::map<std::string, std::string> value_problems(const RawValues& raw) {
    std::map<std::string, std::string> problems;
    for (const FieldSpec& spec : FIELD_SPECS) {
        const auto it = raw.find(spec.field_id());
        if (it == raw.end()) continue;
        try {
            parse_value(spec, it->second);
        } catch (const FieldError& e) {
            // A flag's message does not name its field by itself.
            problems[spec.field_id()] =
                spec.kind == FieldKind::Bool ? spec.label + ": " + e.what() : e.what();
        }
    }
    return problems;
}

FieldValue parse_value(const FieldSpec& spec, const RawValue& raw) {
    if (spec.kind == FieldKind::Bool) {
        if (const bool* flag = std::get_if<bool>(&raw)) return *flag;
        const auto flag = parse_field_flag(text_of(raw));
        if (!flag) throw FieldError("valor lógico no válido: " + single_quoted(text_of(raw)));
        return *flag;
    }
    // A flag where text is expected reads as its word.
    const std::string text =
        std::holds_alternative<bool>(raw) ? (std::get<bool>(raw) ? "true" : "false") : text_of(raw);
    const std::string trimmed(trim(text));
    switch (spec.kind) {
        case FieldKind::Int:
            return parse_whole(spec, text);
        case FieldKind::Float:
            return parse_real(spec, text);
        case FieldKind::OptionalFloat:
            if (trimmed.empty()) return std::monostate{};
            return parse_real(spec, text);
        case FieldKind::Choice:
            if (std::find(spec.choices.begin(), spec.choices.end(), trimmed) == spec.choices.end())
                throw field_error(spec, ": selecciona un valor válido");
            return trimmed;
        case FieldKind::BackendList:
            return parse_backend_list(spec, text);
        case FieldKind::Fourcc:
            if (!trimmed.empty() && utf8_length(trimmed) != 4)
                throw field_error(spec, ": debe contener exactamente cuatro caracteres");
            return trimmed;
        case FieldKind::Color:
            return parse_color(spec, text);
        case FieldKind::Text:
        case FieldKind::Secret:
        case FieldKind::Path:
        case FieldKind::Bool:
            break;
    }
    return trimmed;
}

FieldValues validate_values(const RawValues& raw) {
    return validate_values(raw, {});
}

FieldValues validate_values(const RawValues& raw, const std::set<std::string>& kept) {
    FieldValues values;
    for (const FieldSpec& spec : FIELD_SPECS) {
        if (kept.count(spec.field_id()) != 0) continue;
        const auto it = raw.find(spec.field_id());
        values[spec.field_id()] =
            parse_value(spec, it == raw.end() ? RawValue(std::string()) : it->second);
    }

    const long long* min_r = value_as<long long>(values, "Captura_Marcas.minradius");
    const long long* max_r = value_as<long long>(values, "Captura_Marcas.maxradius");
    if (min_r && max_r && *max_r != 0 && *max_r < *min_r)
        throw FieldError("Radio máximo: no puede ser menor que el radio mínimo");

    const double* wait = value_as<double>(values, "App.render_wait_s");
    const double* timeout = value_as<double>(values, "App.render_timeout_s");
    if (wait && timeout && *wait > *timeout)
        throw FieldError("Render: la espera mínima no puede superar el timeout");

    std::map<long long, int> uses;
    for (const FieldSpec& spec : FIELD_SPECS)
        if (spec.section == "Variables_Servidor")
            if (const long long* v = value_as<long long>(values, spec.field_id())) ++uses[*v];
    std::string repeated;
    for (const auto& [number, count] : uses)  // ascending
        if (count > 1) repeated += (repeated.empty() ? "" : ", ") + std::to_string(number);
    if (!repeated.empty()) throw FieldError("Variables CNC: hay índices duplicados: " + repeated);

    const auto* backend = value_as<std::string>(values, "Configuracion_Camara.backend");
    const auto* ip = value_as<std::string>(values, "Leuze_LCAM.ip");
    if (backend && ip && backend->rfind("leuze_", 0) == 0 && trim(*ip).empty())
        throw FieldError("Dirección IP: es obligatoria para una fuente Leuze");

    const auto* boundary = value_as<std::string>(values, "Leuze_LCAM.boundary");
    if (boundary && trim(*boundary).empty())
        throw FieldError("Separador multipart: no puede estar vacío");
    return values;
}

namespace {

ConfigUpdates updates_of(const FieldValues& values, const std::set<std::string>* fields) {
    ConfigUpdates updates;
    for (const FieldSpec& spec : FIELD_SPECS) {
        const auto it = values.find(spec.field_id());
        if (fields != nullptr && (fields->count(spec.field_id()) == 0 || it == values.end()))
            continue;
        auto section = std::find_if(updates.begin(), updates.end(),
                                    [&](const auto& entry) { return entry.first == spec.section; });
        if (section == updates.end()) section = updates.insert(updates.end(), {spec.section, {}});
        section->second.emplace_back(spec.option,
                                     it == values.end() ? std::string() : value_text(it->second));
    }
    return updates;
}

}  // namespace

ConfigUpdates build_updates(const FieldValues& values) {
    return updates_of(values, nullptr);
}

ConfigUpdates build_updates(const FieldValues& values, const std::set<std::string>& fields) {
    return updates_of(values, &fields);
}

RuntimeConfig build_runtime_config(const RuntimeConfig& base, const FieldValues& values) {
    RuntimeConfig config = base;
    for (const FieldSpec& spec : FIELD_SPECS) {
        if (!spec.runtime_key) continue;
        const auto it = values.find(spec.field_id());
        if (it == values.end()) continue;
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::monostate>)
                    config.set(*spec.runtime_key, std::numeric_limits<double>::quiet_NaN());
                else
                    config.set(*spec.runtime_key, v);
            },
            it->second);
    }
    return config;
}

}  // namespace camaralumo
