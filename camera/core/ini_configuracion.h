#pragma once
// camera_config.ini: its sections, options and defaults, the loader that turns
// the file into a RuntimeConfig, and the writer that updates options in place.
#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "camera/core/ini_document.h"
#include "camera/core/runtime_config.h"

namespace camaralumo {

// How an option's text becomes a value.
enum class Reader {
    Text,          // trimmed text
    Whole,         // decimal real truncated toward zero
    Real,          // decimal real
    Flag,          // 1/yes/true/on, 0/no/false/off
    Switch,        // whole number, or a flag word as 1/0
    OptionalReal,  // real, NaN when empty or unparsable
    Colour,        // "b,g,r", each limited to 0..255
    Backend,       // one accepted backend name, else "auto"
    BackendList,   // comma list of accepted names, "auto" dropped
    Radius,        // whole >= 0, ordered with its partner afterwards
};

struct OptionSpec {
    std::string_view option;        // name in the file (lower case)
    std::string_view default_text;  // text written when the option is missing
    std::string_view key;           // RuntimeConfig key
    Reader reader;
    std::optional<double> min{};  // range applied on load
    std::optional<double> max{};
    // Optional in the file: read with its default when absent, and the file
    // counts as complete without it. The loader never adds it (neither to a new
    // file nor to a completed one); only an update that names it writes it.
    bool optional_in_file = false;
    // A value cut down to `max` is warned about: such a maximum only guards
    // the program (memory, what the drawing library accepts), and a value
    // above it is a mistake worth telling.
    bool warn_above_max = false;
};

struct SectionSpec {
    std::string_view name;
    std::vector<OptionSpec> options;
};

// The twelve sections with their options, in file order: the 105 that every
// complete file holds, and those marked optional_in_file.
extern const std::vector<SectionSpec> DEFAULTS;

// The number of options a complete file holds (those not optional in the file).
std::size_t required_option_count();

// Backend names accepted in `backend` and `fallback_backends`.
inline constexpr std::array<std::string_view, 7> kBackendNames = {
    "auto", "ic4", "leuze_tcp", "leuze_http", "leuze_rtsp", "dshow", "gst"};

// The configuration file exists but could not be read; it is left untouched.
class ConfigReadError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Section name -> (option name -> text), in the order they should be added.
using ConfigUpdates =
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>;

// Reads, completes (writing back when needed) and interprets the file.
// Throws IniParseError on a malformed or non-UTF-8 document and
// ConfigReadError when an existing file cannot be read; neither writes anything.
RuntimeConfig load_camera_cfg(const std::filesystem::path& path);

// Sets the given options (adding sections and options as needed) on the
// completed document (completed with the options that are not optional in the
// file; optional ones are written only when `updates` names them) and replaces the file atomically.
// Every failure reaches the caller and leaves the file as it was.
void update_camera_config(const std::filesystem::path& path, const ConfigUpdates& updates);

// The document as stored, neither completed nor migrated; nullopt when no file
// exists at the path. Throws IniParseError and ConfigReadError like the loader.
std::optional<IniDocument> read_camera_document(const std::filesystem::path& path);

// The file's values as the loader would give them (missing options take their
// defaults), without completing or writing the file: for tools that only read
// it. nullopt when no file exists; throws like the loader otherwise.
std::optional<RuntimeConfig> peek_camera_cfg(const std::filesystem::path& path);

// The map that the defaults alone give, with `config_path` set to `path`.
RuntimeConfig default_runtime_config(const std::filesystem::path& path);

// Lookup of an option's row; nullptr when the tables do not know it.
const OptionSpec* find_option_spec(std::string_view section, std::string_view option);

// Number parsing shared with the configurator's validation: a decimal real
// (optional sign, fraction, exponent; no comma, no inf/nan), trimmed first.
std::optional<double> parse_decimal(std::string_view text);
// A flag word (1/yes/true/on or 0/no/false/off, any case); nullopt otherwise.
std::optional<bool> parse_flag_word(std::string_view text);

}  // namespace camaralumo
