#pragma once
// Waiting in tests for something that another thread or process brings about.
#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <thread>
#include <type_traits>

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

// Runs `call` on a thread of its own and gives it `seconds`, so that a call that
// never comes back fails its case instead of holding the test program until its
// time limit (the thread is left to itself). The answer is ready unless the call
// is still running; get() gives its result or rethrows its exception.
template <class Call>
auto run_bounded(Call call, double seconds = 30.0) {
    using Result = decltype(call());
    auto outcome = std::make_shared<std::promise<Result>>();
    auto answer = outcome->get_future();
    std::thread([outcome, call] {
        try {
            if constexpr (std::is_void_v<Result>) {
                call();
                outcome->set_value();
            } else {
                outcome->set_value(call());
            }
        } catch (...) {
            outcome->set_exception(std::current_exception());
        }
    }).detach();
    answer.wait_for(std::chrono::duration<double>(seconds));
    return answer;
}

template <class T>
bool is_ready(const std::future<T>& answer) {
    return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

}  // namespace camaralumo::testing
