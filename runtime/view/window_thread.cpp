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
                cv::waitKey(1);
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
    auto* daemon = new DaemonThread("ventanas", [state = state_, &started] {
        started.set_value(std::this_thread::get_id());
        serve(state);
    });
    (void)daemon;  // runs until the process ends
    state_->owner = id.get();
}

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

}  // namespace camaralumo
