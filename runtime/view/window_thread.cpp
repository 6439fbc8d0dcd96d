#include "runtime/view/window_thread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <opencv2/highgui.hpp>
#include <thread>

#include "runtime/daemon_thread.h"

namespace camaralumo {

struct WindowThread::State {
    std::mutex lock;
    std::condition_variable queued;
    std::deque<std::function<void()>> tasks;
    std::thread::id owner;
    bool used = false;  // a task ran: the window system may have windows to serve
    std::mutex keys_lock;
    std::deque<int> keys;  // pressed keys not yet taken, oldest first
};

namespace {

// How long the thread waits for a task before it lets the window system
// process events.
constexpr auto kIdlePump = std::chrono::milliseconds(15);

void serve(const std::shared_ptr<WindowThread::State>& state) {
    for (;;) {
        std::function<void()> task;
        bool pump = false;
        {
            std::unique_lock lock(state->lock);
            if (!state->queued.wait_for(lock, kIdlePump, [&] { return !state->tasks.empty(); })) {
                pump = state->used;
            } else {
                task = std::move(state->tasks.front());
                state->tasks.pop_front();
                state->used = true;
            }
        }
        if (task) {
            task();  // a packaged task keeps its own failure
        } else if (pump) {
            try {
                WindowThread::instance().wait_key(1);
            } catch (...) {
            }
        }
    }
}

}  // namespace

WindowThread& WindowThread::instance() {
    // Never destroyed: the thread may still serve while the process exits.
    static WindowThread* const thread = new WindowThread();
    return *thread;
}

WindowThread::WindowThread() : state_(std::make_shared<State>()) {
    std::promise<std::thread::id> started;
    auto id = started.get_future();
    // Runs until the process ends: the instance is never destroyed.
    thread_ = std::make_unique<DaemonThread>("ventanas", [state = state_, &started] {
        started.set_value(std::this_thread::get_id());
        serve(state);
    });
    state_->owner = id.get();
}

WindowThread::~WindowThread() = default;

bool WindowThread::on_this_thread() const {
    return std::this_thread::get_id() == state_->owner;
}

void WindowThread::post(std::function<void()> task) {
    {
        std::lock_guard lock(state_->lock);
        state_->tasks.push_back(std::move(task));
    }
    state_->queued.notify_one();
}

int WindowThread::wait_key(int delay_ms) {
    const int key = cv::waitKey(delay_ms);
    if (key != -1) {
        std::lock_guard lock(state_->keys_lock);
        if (state_->keys.size() >= 16) state_->keys.pop_front();  // nobody is taking them
        state_->keys.push_back(key & 0xFF);
    }
    return key;
}

std::optional<int> WindowThread::take_key() {
    std::lock_guard lock(state_->keys_lock);
    if (state_->keys.empty()) return std::nullopt;
    const int key = state_->keys.front();
    state_->keys.pop_front();
    return key;
}

void WindowThread::forget_keys() {
    std::lock_guard lock(state_->keys_lock);
    state_->keys.clear();
}

}  // namespace camaralumo
