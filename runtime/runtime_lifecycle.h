#pragma once
// How the host cutting application owns the runtime: a presence object that
// exists while the runtime runs, and a shutdown event that the host signals to
// make it stop in order. Both live in the session's local namespace.
#include "camera/platform/lifecycle_events.h"
#include "runtime/event.h"

namespace camaralumo {

inline constexpr const char* PRESENCE_EVENT_NAME = "Local\\Arvent_CamaraLumo_Runtime_Present";
inline constexpr const char* SHUTDOWN_EVENT_NAME = "Local\\Arvent_CamaraLumo_Runtime_Shutdown";

class RuntimeLifecycle {
  public:
    // Creates or opens both objects and clears a shutdown signal left by an
    // earlier run. Throws std::system_error (and holds nothing) when either
    // object cannot be had.
    void start();
    // Blocks until the host signals the shutdown event, then sets `stop_event`.
    // Returns at once when not started; returns without setting anything when
    // the wait fails or close() ends it.
    void wait_for_shutdown(Event& stop_event);
    // Gives up both objects; safe to call more than once.
    void close();

  private:
    platform::PresenceObject presence_{PRESENCE_EVENT_NAME};
    platform::ShutdownEvent shutdown_{SHUTDOWN_EVENT_NAME};
};

// Asks a running runtime of this session to stop: true when the signal was
// given; false, creating nothing, when no runtime runs.
bool request_runtime_shutdown();

}  // namespace camaralumo
