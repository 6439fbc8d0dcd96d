#pragma once
// Small helpers shared by the capture tests.
#include <chrono>
#include <string>
#include <thread>
#include <variant>

#include "camera/capture/capture_source.h"

namespace camaralumo::testing {

using TestClock = std::chrono::steady_clock;

inline double seconds_since(TestClock::time_point t) {
    return std::chrono::duration<double>(TestClock::now() - t).count();
}

// A whole-number entry of an information map; -1 when absent or of another kind.
inline long long info_count(const CaptureInfo& info, const std::string& key) {
    const InfoValue* v = info.find(key);
    return v != nullptr && std::holds_alternative<long long>(*v) ? std::get<long long>(*v) : -1;
}

}  // namespace camaralumo::testing
