#pragma once
// RuntimeConfig: the flat map from key to typed value that the configuration
// loader builds, and SharedConfig: a map that one thread replaces whole while
// others read it.
#include <array>
#include <map>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "camera/core/shared_snapshot.h"

namespace camaralumo {

// Blue, green, red; each 0..255.
struct Colour {
    int b = 0, g = 0, r = 0;
    friend bool operator==(const Colour&, const Colour&) = default;
};

using TextList = std::vector<std::string>;
using ConfigValue = std::variant<std::string, long long, double, bool, TextList, Colour>;

// Raised by the typed readers on a missing key or a value of another type:
// both are programming errors, so they fail loudly rather than guess.
class ConfigKeyError : public std::logic_error {
  public:
    using std::logic_error::logic_error;
};

class RuntimeConfig {
  public:
    void set(const std::string& key, ConfigValue value) { values_[key] = std::move(value); }
    bool contains(const std::string& key) const { return values_.count(key) != 0; }
    const ConfigValue& at(const std::string& key) const;

    const std::string& text(const std::string& key) const { return get<std::string>(key); }
    long long whole(const std::string& key) const { return get<long long>(key); }
    double real(const std::string& key) const { return get<double>(key); }
    bool flag(const std::string& key) const { return get<bool>(key); }
    const TextList& list(const std::string& key) const { return get<TextList>(key); }
    Colour colour(const std::string& key) const { return get<Colour>(key); }

    size_t size() const { return values_.size(); }
    const std::map<std::string, ConfigValue>& values() const { return values_; }
    friend bool operator==(const RuntimeConfig& a, const RuntimeConfig& b);

  private:
    template <class T>
    const T& get(const std::string& key) const {
        const ConfigValue& v = at(key);
        if (const T* p = std::get_if<T>(&v)) return *p;
        throw ConfigKeyError("configuration key '" + key + "' holds another type");
    }

    std::map<std::string, ConfigValue> values_;
};

// Equality that treats NaN as equal to NaN (unset optional reals).
bool operator==(const RuntimeConfig& a, const RuntimeConfig& b);

// Text form of a value, for logs and diffs ("1", "0.5", "true", "a,b", "0,0,255").
std::string to_display_text(const ConfigValue& v);

// The configuration that the reload replaces whole while others read it.
using SharedConfig = SharedSnapshot<RuntimeConfig>;

}  // namespace camaralumo
