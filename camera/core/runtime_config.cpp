#include "camera/core/runtime_config.h"

#include <charconv>
#include <cmath>

namespace camaralumo {

const ConfigValue& RuntimeConfig::at(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end()) throw ConfigKeyError("configuration key '" + key + "' is missing");
    return it->second;
}

namespace {

bool same_value(const ConfigValue& a, const ConfigValue& b) {
    if (a.index() != b.index()) return false;
    if (const double* x = std::get_if<double>(&a)) {
        const double y = std::get<double>(b);
        return (std::isnan(*x) && std::isnan(y)) || *x == y;
    }
    return a == b;
}

}  // namespace

bool operator==(const RuntimeConfig& a, const RuntimeConfig& b) {
    if (a.values_.size() != b.values_.size()) return false;
    for (auto ia = a.values_.begin(), ib = b.values_.begin(); ia != a.values_.end(); ++ia, ++ib) {
        if (ia->first != ib->first || !same_value(ia->second, ib->second)) return false;
    }
    return true;
}

std::string to_display_text(const ConfigValue& v) {
    struct Visitor {
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(long long n) const { return std::to_string(n); }
        std::string operator()(double d) const {
            char buf[64];
            auto res = std::to_chars(buf, buf + sizeof buf, d);  // shortest round-trip form
            return std::string(buf, res.ptr);
        }
        std::string operator()(bool f) const { return f ? "true" : "false"; }
        std::string operator()(const TextList& l) const {
            std::string out;
            for (size_t i = 0; i < l.size(); ++i) out += (i ? "," : "") + l[i];
            return out;
        }
        std::string operator()(const Colour& c) const {
            return std::to_string(c.b) + "," + std::to_string(c.g) + "," + std::to_string(c.r);
        }
    };
    return std::visit(Visitor{}, v);
}

}  // namespace camaralumo
