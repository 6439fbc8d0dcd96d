// Fuzz target for the configurator's reading of field values: every kind of
// field (numbers with commas and exponents, flags, choices, backend lists,
// FOURCC codes, colours) parsed from any text.
//
// The first byte picks the field, the rest is its raw text. Parsing either
// gives a value or fails with FieldError, and the problems of a form agree
// with it. A value is written back as a text that parses to the same value
// (that text is what a save puts in the file). A form whose other fields hold
// their defaults validates when the field is left as stored, and fails only
// with FieldError otherwise.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

#include "configurator/camera_config_model.h"

namespace {

using namespace camaralumo;

void check(bool condition) {
    if (!condition) std::abort();
}

bool same_value(const FieldValue& a, const FieldValue& b) {
    if (a.index() != b.index()) return false;
    if (const double* x = std::get_if<double>(&a)) {
        const double y = std::get<double>(b);
        return *x == y && std::signbit(*x) == std::signbit(y);
    }
    return a == b;
}

// The one text a save writes for `spec` holding `value`.
std::string written_text(const FieldSpec& spec, const FieldValue& value) {
    const ConfigUpdates updates = build_updates({{spec.field_id(), value}}, {spec.field_id()});
    check(updates.size() == 1 && updates[0].first == spec.section);
    check(updates[0].second.size() == 1 && updates[0].second[0].first == spec.option);
    return updates[0].second[0].second;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const FieldSpec& spec = FIELD_SPECS[data[0] % FIELD_SPECS.size()];
    const std::string id = spec.field_id();
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    static const RawValues defaults = default_raw_values();
    RawValues form = defaults;
    form[id] = text;
    const auto problems = value_problems(form);
    std::optional<FieldValue> value;
    try {
        value = parse_value(spec, RawValue(text));
    } catch (const FieldError& e) {
        check(problems.count(id) == 1);
        check(problems.at(id).rfind(spec.label, 0) == 0);  // named by its label
    }
    check(problems.size() == (value ? 0u : 1u));  // the defaults themselves fit

    if (value) {
        const std::string written = written_text(spec, *value);
        const FieldValue again = parse_value(spec, RawValue(written));
        check(same_value(*value, again));
        check(written_text(spec, again) == written);  // a second save changes nothing
        if (spec.kind == FieldKind::Bool) check(written == "true" || written == "false");
    }

    // Kept as stored, the field neither fails nor gets a value.
    const FieldValues kept = validate_values(form, {id});
    check(kept.count(id) == 0);
    try {
        const FieldValues values = validate_values(form);
        check(value.has_value());
        const RuntimeConfig config = build_runtime_config(RuntimeConfig{}, values);
        if (spec.runtime_key) check(config.contains(*spec.runtime_key));
    } catch (const FieldError&) {
        // Either the field itself or a check between fields (radii, render
        // times, repeated CNC variables, a Leuze source without address).
    }
    return 0;
}
