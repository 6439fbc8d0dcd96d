#include "runtime/cnc/bridge_answer.h"

#include <cerrno>
#include <cstdlib>

#include "camera/text/ascii_text.h"
#include "camera/text/utf8.h"

namespace camaralumo::bridge_answer {

using nlohmann::json;

json parse_line(std::string_view line) {
    if (trim(line).empty()) throw CncBridgeError("linea vacia del puente CNC x86");
    json value = json::parse(utf8_replace_invalid(line));
    if (!value.is_object())
        throw CncBridgeError("respuesta que no es un objeto JSON: " + value.dump());
    return value;
}

bool truthy(const json& r, const char* key) {
    const auto it = r.find(key);
    if (it == r.end() || it->is_null()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0.0;
    if (it->is_string()) return !it->get_ref<const std::string&>().empty();
    return !it->empty();
}

std::string text_field(const json& r, const char* key) {
    const auto it = r.find(key);
    if (it == r.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    return it->dump();
}

std::string failure_text(const json& r) {
    std::string text = text_field(r, "error");
    return text.empty() ? r.dump() : text;
}

double number_field(const json& r, const char* key, double absent) {
    const auto it = r.find(key);
    if (it == r.end() || it->is_null()) return absent;
    if (it->is_number()) return it->get<double>();
    if (it->is_boolean()) return it->get<bool>() ? 1.0 : 0.0;
    if (it->is_string()) {
        const std::string text(trim(it->get_ref<const std::string&>()));
        char* end = nullptr;
        errno = 0;
        const double v = std::strtod(text.c_str(), &end);
        if (!text.empty() && end == text.c_str() + text.size() && errno == 0) return v;
    }
    throw CncBridgeError(std::string("valor no numerico en '") + key + "': " + it->dump());
}

int int_field(const json& r, const char* key, int absent) {
    const double v = number_field(r, key, absent);
    if (!(v > -2147483649.0 && v < 2147483648.0))
        throw CncBridgeError(std::string("codigo fuera de rango en '") + key + "'");
    return static_cast<int>(v);  // truncated toward zero
}

}  // namespace camaralumo::bridge_answer
