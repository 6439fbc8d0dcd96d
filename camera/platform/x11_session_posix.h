#pragma once
// Shared by the X11 implementations of the desktop facilities: one display
// connection per call with Xlib's errors trapped, the top-level windows and
// their titles. Xlib's error handler is process-wide and its default ends the
// process, so every X11 call of ours runs inside one X11Session, under one lock.
#include <X11/Xlib.h>

#include <mutex>
#include <string>
#include <vector>

namespace camaralumo::platform::x11 {

class X11Session {
  public:
    // Opens $DISPLAY; display() is null when there is none.
    X11Session();
    // Flushes, puts the previous error handler back and closes the connection.
    ~X11Session();
    X11Session(const X11Session&) = delete;
    X11Session& operator=(const X11Session&) = delete;

    Display* display() const { return display_; }
    Atom atom(const char* name) const { return XInternAtom(display_, name, False); }

  private:
    std::unique_lock<std::mutex> lock_;
    Display* display_ = nullptr;
    XErrorHandler previous_ = nullptr;
};

// The window manager's _NET_CLIENT_LIST when a live one publishes it (EWMH
// check window), else the children of the root from the top of the stack down.
std::vector<Window> top_level_windows(const X11Session& x);

// _NET_WM_NAME (UTF-8), else WM_NAME converted to UTF-8; cut at a NUL.
std::string window_title(const X11Session& x, Window w);

}  // namespace camaralumo::platform::x11
