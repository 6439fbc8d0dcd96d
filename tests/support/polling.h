#pragma once
// Waiting in tests for something that another thread or process brings about.
#include <chrono>
#include <thread>

namespace camaralumo::testing {

// Polls `condition` every `step` until it holds or `seconds` have passed; the
// last look is taken at the deadline, so a condition met just then counts.
template <class Condition>
bool wait_until(Condition condition, double seconds = 5.0,
                std::chrono::milliseconds step = std::chrono::milliseconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(step);
    }
    return condition();
}

}  // namespace camaralumo::testing
