#pragma once
// The configurator's vocabulary: one field per option of camera_config.ini,
// the tabs and groups they are shown in, which fields act on a running preview,
// and how a field's raw text becomes a checked value, the text written back to
// the file and the value the preview receives. No window and no camera here.
#include <array>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "camera/core/ini_configuracion.h"
#include "camera/core/runtime_config.h"

namespace camaralumo {

// How a field's text is parsed, written and handed to the preview.
enum class FieldKind {
    Text,
    Secret,  // text shown masked
    Path,
    Int,
    Float,
    OptionalFloat,  // empty text: absent (NaN in the preview)
    Bool,
    Choice,
    BackendList,
    Fourcc,
    Color,
};

// "text", "secret", "path", "int", "float", "optional_float", "bool",
// "choice", "backend_list", "fourcc", "color".
std::string_view kind_name(FieldKind kind);

struct FieldSpec {
    std::string section;
    std::string option;
    std::string label;  // shown beside the widget and at the start of its messages
    std::string tab;    // one of TAB_ORDER
    std::string group;  // framed group inside the tab
    FieldKind kind = FieldKind::Text;
    std::optional<std::string> runtime_key;  // RuntimeConfig key the field overrides
    std::vector<std::string> choices;        // allowed values of a Choice field
    std::optional<double> minimum;
    std::optional<double> maximum;
    bool live = false;             // sent to a running preview at once
    bool preview_restart = false;  // acts on the preview only after a restart
    std::string help;

    // Section, a dot and the option: "Captura_Marcas.dp".
    std::string field_id() const { return section + "." + option; }
};

// ---- the tables, built on first use --------------------------------------------
//
// The field rows name their options; the runtime keys and the fall-back texts
// come from the configuration's own defaults table, and building the table
// fails loudly when the two do not name exactly the same options.

struct FieldTable {
    const std::vector<FieldSpec>& rows() const;
    std::size_t size() const { return rows().size(); }
    const FieldSpec& operator[](std::size_t i) const { return rows()[i]; }
    std::vector<FieldSpec>::const_iterator begin() const { return rows().begin(); }
    std::vector<FieldSpec>::const_iterator end() const { return rows().end(); }
};
// Every field, in validation order (107 rows).
inline constexpr FieldTable FIELD_SPECS{};

struct FieldIndex {
    const std::map<std::string, const FieldSpec*>& map() const;
    // Throws std::out_of_range for an unknown id.
    const FieldSpec& at(const std::string& field_id) const;
    bool contains(const std::string& field_id) const { return map().count(field_id) != 0; }
    std::size_t size() const { return map().size(); }
};
inline constexpr FieldIndex FIELD_BY_ID{};

inline constexpr std::array<std::string_view, 6> TAB_ORDER = {"Camara",  "Deteccion", "QR",
                                                              "Ventana", "CNC",       "Sistema"};
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 6> TAB_LABELS = {{
    {"Camara", "Cámara"},
    {"Deteccion", "Detección"},
    {"QR", "Lectura QR"},
    {"Ventana", "Ventana y guías"},
    {"CNC", "CNC"},
    {"Sistema", "Sistema"},
}};
// Text of a tab; empty for an unknown identifier.
std::string_view tab_label(std::string_view tab);

struct FieldIdSet {
    bool live;  // which of the two sets
    const std::set<std::string>& ids() const;
    bool contains(const std::string& field_id) const { return ids().count(field_id) != 0; }
    std::size_t size() const { return ids().size(); }
};
inline constexpr FieldIdSet LIVE_FIELD_IDS{true};
inline constexpr FieldIdSet PREVIEW_RESTART_FIELD_IDS{false};

// One tab's groups in the order of their first field, each with its fields in
// table order (what the window lays out).
struct FieldGroup {
    std::string title;
    std::vector<const FieldSpec*> fields;
};
std::vector<FieldGroup> tab_groups(std::string_view tab);

// ---- values --------------------------------------------------------------------

// What a widget holds: a flag for Bool fields, the text for all others.
using RawValue = std::variant<std::string, bool>;
using RawValues = std::map<std::string, RawValue>;  // by field id

// A checked value: absent (an empty OptionalFloat), text, whole number, real,
// flag, list of backend names or colour.
using FieldValue =
    std::variant<std::monostate, std::string, long long, double, bool, TextList, Colour>;
using FieldValues = std::map<std::string, FieldValue>;  // by field id

// A value the user must correct; what() is the Spanish message shown unchanged.
class FieldError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The raw value of every field as stored in the file (defaults for missing
// options). Nothing is completed or written. Throws IniParseError or
// ConfigReadError for a file that cannot be read, and FieldError for a Bool
// option whose text is no flag word.
RawValues read_raw_values(const std::filesystem::path& path);
// The same, but every stored text that does not fit its field is kept as it
// is (a Bool field then holds that text rather than a flag) and its message
// goes into `problems`, by field id (see value_problems).
RawValues read_raw_values(const std::filesystem::path& path,
                          std::map<std::string, std::string>* problems);

// The message of each raw value that does not parse by its field's kind, by
// field id; every message starts with the field's label.
std::map<std::string, std::string> value_problems(const RawValues& raw);

// The raw values that the defaults alone give.
RawValues default_raw_values();

// Parses one raw value by the field's kind; throws FieldError.
FieldValue parse_value(const FieldSpec& spec, const RawValue& raw);

// Every field in table order (a missing raw value counts as empty text), then
// the checks between fields; throws FieldError with the first failure.
FieldValues validate_values(const RawValues& raw);
// The same, except that the fields in `kept` are neither parsed nor given a
// value (their stored text is kept as it is), and a check between fields that
// needs one of them is left out.
FieldValues validate_values(const RawValues& raw, const std::set<std::string>& kept);

// The normalised text of every field, grouped by section in table order, ready
// for update_camera_config. Expects values from validate_values.
ConfigUpdates build_updates(const FieldValues& values);
// Only the fields in `fields` that have a value.
ConfigUpdates build_updates(const FieldValues& values, const std::set<std::string>& fields);

// `base` with every field that has a runtime key replaced by its value.
RuntimeConfig build_runtime_config(const RuntimeConfig& base, const FieldValues& values);

// ---- texts used by the rules above, exposed for the window and tests --------------

// The field flag rule: sí/si/1/on/yes/true and ""/0/no/off/false, any case.
std::optional<bool> parse_field_flag(std::string_view text);

// A real in its file form: the shortest text that reads back as the same number,
// with ".0" when whole, exponent form below 1e-4 and from 1e16 up ("1e-05").
std::string float_text(double value);

// A bound as printed in range messages: six significant digits ("1.04858e+06").
std::string bound_text(double value);

}  // namespace camaralumo
