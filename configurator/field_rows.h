#pragma once
// The presentation rows of the configurator's fields, in display and
// validation order. Runtime keys and default texts are not repeated here: they
// come from the configuration's defaults table when FIELD_SPECS is built.
#include <optional>
#include <span>
#include <string_view>

#include "configurator/camera_config_model.h"

namespace camaralumo::field_rows {

struct FieldRow {
    std::string_view section;
    std::string_view option;
    std::string_view label;
    std::string_view tab;
    std::string_view group;
    FieldKind kind;
    std::optional<double> minimum{};
    std::optional<double> maximum{};
    bool live = false;
    bool preview_restart = false;
    // False for the one option that only the runtime reads at start (`enabled`).
    bool overrides_runtime_key = true;
};

std::span<const FieldRow> rows();

// Choices of a Choice field and help texts, by field id; empty when none.
std::span<const std::string_view> choices(std::string_view field_id);
std::string_view help(std::string_view field_id);

}  // namespace camaralumo::field_rows
