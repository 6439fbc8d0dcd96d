#pragma once
// The 32-bit bridge's protocol, shared by the runtime's client and the bridge
// itself: one JSON object per line in both directions, UTF-8, ended by a line
// feed. The requests are made here and nowhere else (`cmd` first, then the
// command's fields), and both sides read a line's fields with the same readers.
// Every failure of a reader is a CncBridgeError or a nlohmann::json::exception.
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace camaralumo {

// A line that cannot be used (empty, not an object, a field of the wrong kind),
// or an answer with `ok` false raised by the client's typed operations.
class CncBridgeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

namespace bridge_lines {

// The requests of the protocol, each as the client sends it.
nlohmann::ordered_json connect_request(const std::string& ini);
nlohmann::ordered_json is_connected_request();
nlohmann::ordered_json get_request(int var);
nlohmann::ordered_json set_request(int var, double value);
nlohmann::ordered_json rc_text_request(int rc);
nlohmann::ordered_json reset_request();
nlohmann::ordered_json load_job_request(const std::string& path);
nlohmann::ordered_json start_render_request(int out_lines, int contour);
nlohmann::ordered_json run_request();
nlohmann::ordered_json quit_request();

// One message as a line: non-ASCII characters as themselves (not escaped),
// ended by "\n". Throws nlohmann::json::type_error for text that is not UTF-8.
std::string to_line(const nlohmann::ordered_json& message);
// The same, with bytes that are not UTF-8 replaced: for what the bridge writes,
// whose texts may come from the CNC library in another code page.
std::string to_line_lossy(const nlohmann::ordered_json& message);

// One line as a JSON object. Bytes that are not UTF-8 become the replacement
// character. Throws CncBridgeError for an empty line or a value that is no
// object, nlohmann::json::parse_error for no JSON.
nlohmann::json parse_line(std::string_view line);

// Truth as the protocol means it: false, 0, "", null, {} and [] are false.
bool truthy(const nlohmann::json& r, const char* key);

// A field as text: strings as they are, other values in JSON form, "" when absent.
std::string text_field(const nlohmann::json& r, const char* key);

// The answer's error text, else the whole answer.
std::string failure_text(const nlohmann::json& r);

// A number, a flag (1 or 0) or a text holding a number; `absent` when missing
// or null. Throws CncBridgeError for anything else.
double number_field(const nlohmann::json& r, const char* key, double absent);

// number_field cut toward zero; throws CncBridgeError outside the int range.
int int_field(const nlohmann::json& r, const char* key, int absent);

}  // namespace bridge_lines
}  // namespace camaralumo
