#pragma once
// Reading the bridge's answer lines: one JSON object per line, and its fields
// as the typed operations of the bridge client need them. Every failure is a
// CncBridgeError or a nlohmann::json::exception, never anything else.
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace camaralumo {

// A bridge answer with `ok` false (or unreadable), raised by the typed operations.
class CncBridgeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

namespace bridge_answer {

// One line of the bridge's output as a JSON object. Bytes that are not UTF-8
// become the replacement character. Throws CncBridgeError for an empty line or
// a value that is no object, nlohmann::json::parse_error for no JSON.
nlohmann::json parse_line(std::string_view line);

// Truth as the bridge means it: false, 0, "", null, {} and [] are false.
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

}  // namespace bridge_answer
}  // namespace camaralumo
