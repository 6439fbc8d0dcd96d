#pragma once
// The named objects through which another program of the session sees that a
// process runs (presence) and asks it to stop (a manual-reset event).
//   Windows: named events, CreateEventW / OpenEventW / SetEvent / ResetEvent.
//   Linux:   presence = a shared flock on L/N.lock, held while open; the event is
//            signalled while L/N.event exists (L: runtime_lock_dir(), N: the name
//            without its "Local\\" prefix).
#include <memory>
#include <string>

#include "camera/platform/shared_ptr_slot.h"

namespace camaralumo::platform {

class PresenceObject {
  public:
    explicit PresenceObject(std::string name);
    ~PresenceObject();
    PresenceObject(const PresenceObject&) = delete;
    PresenceObject& operator=(const PresenceObject&) = delete;

    // Creates or opens the object and holds it. Throws std::system_error.
    void open();
    // Gives it up; does nothing when not held.
    void close();
    bool is_open() const;

  private:
    std::string name_;
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int handle_ = -1;
#endif
};

// Whether some process holds the presence object of that name.
bool presence_held(const std::string& name);

class ShutdownEvent {
  public:
    explicit ShutdownEvent(std::string name);
    ~ShutdownEvent();
    ShutdownEvent(const ShutdownEvent&) = delete;
    ShutdownEvent& operator=(const ShutdownEvent&) = delete;

    // Creates the event (not signalled) or opens an existing one without changing
    // its state. Throws std::system_error.
    void open();
    // Clears a signal. Throws std::system_error when a signal cannot be cleared.
    void reset();
    // Blocks until the event is signalled (true). Returns false at once when the
    // event is not open, and as soon as close() is called or the wait fails.
    // The wait keeps its own reference, so close() never pulls a handle from under it.
    bool wait();
    // Ends pending waits and gives the event up; safe to call more than once.
    void close();
    bool is_open() const;

    struct State;

  private:
    std::string name_;
    SharedPtrSlot<State> state_;
};

// Signals the named event of a running process and answers true when that worked.
// Answers false and creates nothing when no such process exists: on Windows the
// event cannot be opened; on Linux nobody holds `presence_name`.
bool signal_named_event(const std::string& event_name, const std::string& presence_name);

}  // namespace camaralumo::platform
