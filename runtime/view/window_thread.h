#pragma once
// The one thread that makes every OpenCV high-level window call of the process.
//
// Debian's OpenCV shows its windows through Qt 5, which ties them to the
// thread that made the first window call. Tried under Xvfb: a window made on
// a second thread after the first one ended hangs that thread for good, and
// two threads showing windows at the same time hang as well. The camera view
// runs on a new thread each time it opens and the manual selection runs on the
// command loop's thread, so both hand their window work to this thread, which
// lives as long as the process. While no task is queued it lets the window
// system process events, so that a close button works between frames.
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>

namespace camaralumo {

class DaemonThread;

class WindowThread {
  public:
    // The process's window thread, started at the first use.
    static WindowThread& instance();

    // Runs `task` on the window thread and waits for it; its result or its
    // failure reaches the caller. Called on the window thread itself (from a
    // task or a mouse callback) it runs at once.
    template <class F>
    std::invoke_result_t<F> run(F&& task) {
        using R = std::invoke_result_t<F>;
        if (on_this_thread()) return task();
        auto job = std::make_shared<std::packaged_task<R()>>(std::forward<F>(task));
        std::future<R> done = job->get_future();
        post([job] { (*job)(); });
        return done.get();
    }

    bool on_this_thread() const;

    // cv::waitKey on the window thread that also keeps the key for whoever
    // waits for one: every window call of the process shares one event loop,
    // so a key pressed in one window may end another's wait.
    int wait_key(int delay_ms);
    // The oldest key kept since the last forget_keys(), low 8 bits; nullopt: none.
    std::optional<int> take_key();
    void forget_keys();

    struct State;

  private:
    WindowThread();
    ~WindowThread();
    void post(std::function<void()> task);

    std::shared_ptr<State> state_;
    std::unique_ptr<DaemonThread> thread_;  // never joined: it serves until the process ends
};

}  // namespace camaralumo
