#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <mutex>
#include <system_error>

#include "camera/platform/lifecycle_events.h"
#include "camera/platform/win32_process.h"

namespace camaralumo::platform {
namespace {

HANDLE duplicate(HANDLE h) {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

}  // namespace

// ---- presence --------------------------------------------------------------

PresenceObject::PresenceObject(std::string name) : name_(std::move(name)) {}
PresenceObject::~PresenceObject() {
    close();
}

void PresenceObject::open() {
    if (is_open()) return;
    // Manual reset, initially signalled; an existing event is opened unchanged.
    HANDLE h = CreateEventW(nullptr, TRUE, TRUE, widen(name_).c_str());
    if (h == nullptr) throw_system_error(GetLastError(), "CreateEventW");
    handle_ = h;
}

void PresenceObject::close() {
    if (handle_ == nullptr) return;
    CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
}

bool PresenceObject::is_open() const {
    return handle_ != nullptr;
}

bool presence_held(const std::string& name) {
    HANDLE h = OpenEventW(SYNCHRONIZE, FALSE, widen(name).c_str());
    if (h == nullptr) return false;
    CloseHandle(h);
    return true;
}

// ---- shutdown event ----------------------------------------------------------

// The named event and a private event that close() sets to end pending waits.
// Waits work on duplicates of both handles, so closing never pulls a handle
// from under a waiter.
struct ShutdownEvent::State {
    std::mutex mutex;
    HANDLE event = nullptr;
    HANDLE cancel = nullptr;
};

ShutdownEvent::ShutdownEvent(std::string name) : name_(std::move(name)) {}
ShutdownEvent::~ShutdownEvent() {
    close();
}

void ShutdownEvent::open() {
    if (is_open()) return;
    // Manual reset, initially not signalled; an existing event is opened unchanged.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, widen(name_).c_str());
    if (event == nullptr) throw_system_error(GetLastError(), "CreateEventW");
    HANDLE cancel = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (cancel == nullptr) {
        const DWORD err = GetLastError();
        CloseHandle(event);
        throw_system_error(err, "CreateEventW");
    }
    auto state = std::make_shared<State>();
    state->event = event;
    state->cancel = cancel;
    state_.store(std::move(state));
}

void ShutdownEvent::reset() {
    const auto state = state_.load();
    if (!state) return;
    std::lock_guard lock(state->mutex);
    if (state->event != nullptr && !ResetEvent(state->event))
        throw_system_error(GetLastError(), "ResetEvent");
}

bool ShutdownEvent::wait() {
    const auto state = state_.load();
    if (!state) return false;
    HANDLE handles[2] = {nullptr, nullptr};
    {
        std::lock_guard lock(state->mutex);
        if (state->event == nullptr) return false;  // already closed
        handles[0] = duplicate(state->event);
        handles[1] = duplicate(state->cancel);
    }
    bool signalled = false;
    if (handles[0] != nullptr && handles[1] != nullptr)
        signalled = WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0;
    for (HANDLE h : handles)
        if (h != nullptr) CloseHandle(h);
    return signalled;
}

void ShutdownEvent::close() {
    const auto state = state_.exchange(nullptr);
    if (!state) return;
    std::lock_guard lock(state->mutex);
    SetEvent(state->cancel);
    CloseHandle(state->event);
    CloseHandle(state->cancel);
    state->event = nullptr;
    state->cancel = nullptr;
}

bool ShutdownEvent::is_open() const {
    return state_.load() != nullptr;
}

bool signal_named_event(const std::string& event_name, const std::string&) {
    HANDLE h = OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, widen(event_name).c_str());
    if (h == nullptr) return false;  // no runtime in this session
    const bool ok = SetEvent(h) != FALSE;
    CloseHandle(h);
    return ok;
}

}  // namespace camaralumo::platform
