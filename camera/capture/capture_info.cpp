#include "camera/capture/capture_info.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "camera/core/number_text.h"

namespace camaralumo {

std::string info_value_text(const InfoValue& value) {
    if (std::holds_alternative<std::monostate>(value)) return "None";
    if (const auto* s = std::get_if<std::string>(&value)) return *s;
    if (const auto* n = std::get_if<long long>(&value)) return std::to_string(*n);
    return shortest_real_text(std::get<double>(value));
}

double round_to(double value, int decimals) {
    if (!std::isfinite(value)) return value;
    double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

void CaptureInfo::set(const std::string& key, InfoValue value) {
    for (auto& entry : entries_) {
        if (entry.first == key) {
            entry.second = std::move(value);
            return;
        }
    }
    entries_.emplace_back(key, std::move(value));
}

const InfoValue* CaptureInfo::find(const std::string& key) const {
    for (const auto& entry : entries_)
        if (entry.first == key) return &entry.second;
    return nullptr;
}

std::string CaptureInfo::text(const std::string& key) const {
    const InfoValue* value = find(key);
    return value == nullptr ? std::string() : info_value_text(*value);
}

void CaptureInfo::erase(const std::string& key) {
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& e) { return e.first == key; }),
                   entries_.end());
}

std::string current_failure_text() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "error desconocido";
    }
}

}  // namespace camaralumo
