#include "runtime/cncapi/bridge_lines.h"

#include <cerrno>
#include <cstdlib>

#include "camera/text/ascii_text.h"
#include "camera/text/utf8.h"

namespace camaralumo::bridge_lines {

using nlohmann::json;
using nlohmann::ordered_json;

ordered_json connect_request(const std::string& ini) {
    return {{"cmd", "connect"}, {"ini", ini}};
}
ordered_json is_connected_request() {
    return {{"cmd", "is_connected"}};
}
ordered_json get_request(int var) {
    return {{"cmd", "get"}, {"var", var}};
}
ordered_json set_request(int var, double value) {
    return {{"cmd", "set"}, {"var", var}, {"value", value}};
}
ordered_json rc_text_request(int rc) {
    return {{"cmd", "rc_text"}, {"rc", rc}};
}
ordered_json reset_request() {
    return {{"cmd", "reset"}};
}
ordered_json load_job_request(const std::string& path) {
    return {{"cmd", "load_job"}, {"path", path}};
}
ordered_json start_render_request(int out_lines, int contour) {
    return {{"cmd", "start_render"}, {"out_lines", out_lines}, {"contour", contour}};
}
ordered_json run_request() {
    return {{"cmd", "run"}};
}
ordered_json quit_request() {
    return {{"cmd", "quit"}};
}

std::string to_line(const ordered_json& message) {
    return message.dump() + "\n";
}

std::string to_line_lossy(const ordered_json& message) {
    return message.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

json parse_line(std::string_view line) {
    if (trim(line).empty()) throw CncBridgeError("linea vacia del puente CNC x86");
    json value = json::parse(utf8_replace_invalid(line));
    if (!value.is_object()) throw CncBridgeError("linea que no es un objeto JSON: " + value.dump());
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

}  // namespace camaralumo::bridge_lines
