#include "runtime/daemon_thread.h"

#include <exception>

#include "camera/core/logger.h"
#include "camera/platform/threads.h"
#include "runtime/event.h"

namespace camaralumo {

// Shared with the thread, so a detached thread still has somewhere to report its end.
struct DaemonThread::Done {
    Event ended;
};

DaemonThread::DaemonThread(std::string name, std::function<void()> body)
    : done_(std::make_shared<Done>()) {
    thread_ = std::thread([done = done_, name = std::move(name), body = std::move(body)] {
        if (!name.empty()) platform::set_current_thread_name(name);
        try {
            body();
        } catch (const std::exception& e) {
            logger().exception(std::current_exception(), "Fallo no controlado en hilo {}: {}", name,
                               e.what());
        } catch (...) {
            logger().exception(std::current_exception(), "Fallo no controlado en hilo {}", name);
        }
        done->ended.set();
    });
}

DaemonThread::~DaemonThread() {
    if (!thread_.joinable()) return;
    if (done_->ended.is_set())
        thread_.join();
    else
        thread_.detach();
}

bool DaemonThread::alive() const {
    return !done_->ended.is_set();
}

bool DaemonThread::join_for(double seconds) {
    if (!done_->ended.wait_for(seconds)) return false;
    if (thread_.joinable()) thread_.join();
    return true;
}

}  // namespace camaralumo
