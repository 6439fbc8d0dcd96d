#pragma once
// RuntimeConfig: the flat map from key to typed value that the configuration
// loader builds, and SharedConfig: a map that one thread replaces whole while
// others read it.
#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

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

// A configuration replaced whole by one thread and read by others without a lock:
// readers take a snapshot that stays valid while they hold it.
class SharedConfig {
  public:
    SharedConfig() : current_(std::make_shared<const RuntimeConfig>()) {}
    explicit SharedConfig(RuntimeConfig cfg)
        : current_(std::make_shared<const RuntimeConfig>(std::move(cfg))) {}

    std::shared_ptr<const RuntimeConfig> load() const { return current_.load(); }
    void store(RuntimeConfig cfg) {
        current_.store(std::make_shared<const RuntimeConfig>(std::move(cfg)));
    }

  private:
    std::atomic<std::shared_ptr<const RuntimeConfig>> current_;
};

}  // namespace camaralumo
