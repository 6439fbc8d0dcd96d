#include "camera/capture/capture_source.h"

#include <algorithm>
#include <cmath>
#include <opencv2/videoio.hpp>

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

std::optional<ControlFlags> CaptureSource::apply_controls(double, double) {
    return std::nullopt;
}

ControlFlags apply_capture_controls(CaptureSource& source, double exposure_ms, double gain_db) {
    if (std::optional<ControlFlags> own = source.apply_controls(exposure_ms, gain_db)) return *own;
    ControlFlags flags;
    if (!std::isnan(exposure_ms)) flags.exposure = source.set(cv::CAP_PROP_EXPOSURE, exposure_ms);
    if (!std::isnan(gain_db)) flags.gain = source.set(cv::CAP_PROP_GAIN, gain_db);
    return flags;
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

std::string backend_name_or_unknown(const CaptureSource& source) {
    std::string name = source.backend_name();
    return name.empty() ? "desconocido" : name;
}

CaptureInfo capture_info(CaptureSource& source) {
    try {
        return source.info();
    } catch (...) {
    }
    CaptureInfo fallback;
    try {
        fallback.set("backend", backend_name_or_unknown(source));
        auto width = static_cast<long long>(source.get(cv::CAP_PROP_FRAME_WIDTH));
        auto height = static_cast<long long>(source.get(cv::CAP_PROP_FRAME_HEIGHT));
        fallback.set("resolution", std::to_string(width) + "x" + std::to_string(height));
        fallback.set("fps", source.get(cv::CAP_PROP_FPS));
    } catch (...) {
        // Whatever could be gathered; this operation never fails.
    }
    return fallback;
}

}  // namespace camaralumo
