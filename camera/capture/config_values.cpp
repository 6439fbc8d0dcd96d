#include "camera/capture/config_values.h"

#include <cmath>

#include "camera/core/ini_configuracion.h"
#include "camera/text/ascii_text.h"

namespace camaralumo::capture_config {

std::string text(const RuntimeConfig& config, const std::string& key, const std::string& fallback) {
    if (!config.contains(key)) return fallback;
    const ConfigValue& v = config.at(key);
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    return to_display_text(v);
}

double real(const RuntimeConfig& config, const std::string& key, double fallback) {
    if (!config.contains(key)) return fallback;
    const ConfigValue& v = config.at(key);
    if (const auto* d = std::get_if<double>(&v)) return *d;
    if (const auto* n = std::get_if<long long>(&v)) return static_cast<double>(*n);
    if (const auto* b = std::get_if<bool>(&v)) return *b ? 1.0 : 0.0;
    if (const auto* s = std::get_if<std::string>(&v)) {
        if (std::optional<double> parsed = parse_decimal(*s)) return *parsed;
    }
    return fallback;
}

long long whole(const RuntimeConfig& config, const std::string& key, long long fallback) {
    double value = real(config, key, std::nan(""));
    if (!std::isfinite(value)) return fallback;
    return static_cast<long long>(std::trunc(value));
}

TextList list(const RuntimeConfig& config, const std::string& key) {
    if (!config.contains(key)) return {};
    const ConfigValue& v = config.at(key);
    if (const auto* l = std::get_if<TextList>(&v)) return *l;
    TextList out;
    std::string all = text(config, key);
    size_t start = 0;
    for (;;) {
        size_t comma = all.find(',', start);
        out.push_back(
            all.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

bool flag(const RuntimeConfig& config, const std::string& key, bool fallback) {
    if (!config.contains(key)) return fallback;
    const ConfigValue& v = config.at(key);
    if (const auto* b = std::get_if<bool>(&v)) return *b;
    if (const auto* s = std::get_if<std::string>(&v)) return parse_flag_word(*s).value_or(fallback);
    return fallback;
}

bool is_false(const RuntimeConfig& config, const std::string& key) {
    if (!config.contains(key)) return false;
    const ConfigValue& v = config.at(key);
    if (const auto* b = std::get_if<bool>(&v)) return !*b;
    if (const auto* s = std::get_if<std::string>(&v)) {
        std::string word = ascii_lower(trim(*s));
        return word == "0" || word == "no" || word == "off" || word == "false";
    }
    return false;
}

}  // namespace camaralumo::capture_config
