#pragma once
// CaptureInfo, the ordered diagnostic map of a camera source, and the text of
// a failure: plain values, without the image library.
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace camaralumo {

// No value (shown as "None"), text, whole number or real.
using InfoValue = std::variant<std::monostate, std::string, long long, double>;

// Plain text of a value: texts as they are, reals in their shortest exact form
// with at least one decimal ("30.0", "12.5").
std::string info_value_text(const InfoValue& value);

// Real rounded to `decimals` places, as the information maps show them.
double round_to(double value, int decimals);

// Map from key to value that keeps the order in which keys were first added.
class CaptureInfo {
  public:
    using Entry = std::pair<std::string, InfoValue>;

    // Replaces the value of an existing key in place, else appends.
    void set(const std::string& key, InfoValue value);
    const InfoValue* find(const std::string& key) const;
    bool contains(const std::string& key) const { return find(key) != nullptr; }
    // Text of a value; empty when the key is absent.
    std::string text(const std::string& key) const;
    void erase(const std::string& key);

    bool empty() const { return entries_.empty(); }
    size_t size() const { return entries_.size(); }
    const std::vector<Entry>& entries() const { return entries_; }
    std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
    std::vector<Entry>::const_iterator end() const { return entries_.end(); }

  private:
    std::vector<Entry> entries_;
};

// Text of the failure being handled (call inside a catch block).
std::string current_failure_text();

}  // namespace camaralumo
