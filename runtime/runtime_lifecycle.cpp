#include "runtime/runtime_lifecycle.h"

namespace camaralumo {

void RuntimeLifecycle::start() {
    try {
        presence_.open();
        shutdown_.open();
        // A signal left on the event by an earlier run must not stop this one.
        shutdown_.reset();
    } catch (...) {
        close();
        throw;
    }
}

void RuntimeLifecycle::wait_for_shutdown(Event& stop_event) {
    if (shutdown_.wait()) stop_event.set();
}

void RuntimeLifecycle::close() {
    presence_.close();
    shutdown_.close();
}

bool request_runtime_shutdown() {
    return platform::signal_named_event(SHUTDOWN_EVENT_NAME, PRESENCE_EVENT_NAME);
}

}  // namespace camaralumo
