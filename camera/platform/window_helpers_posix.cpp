#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/window_helpers.h"

namespace camaralumo::platform {
namespace {

// Xlib's default error handler ends the process; a window may vanish between
// listing and use, so errors are ignored while one of these calls runs.
int ignore_x_error(Display*, XErrorEvent*) {
    return 0;
}

std::mutex& x_guard() {
    static std::mutex guard;
    return guard;
}

// One display connection for one call, with errors ignored meanwhile.
class XSession {
  public:
    XSession() : lock_(x_guard()), display_(XOpenDisplay(nullptr)) {
        if (display_ != nullptr) previous_ = XSetErrorHandler(ignore_x_error);
    }
    ~XSession() {
        if (display_ == nullptr) return;
        XSync(display_, False);
        XSetErrorHandler(previous_);
        XCloseDisplay(display_);
    }
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    Display* display() const { return display_; }
    Atom atom(const char* name) const { return XInternAtom(display_, name, False); }

  private:
    std::lock_guard<std::mutex> lock_;
    Display* display_;
    XErrorHandler previous_ = nullptr;
};

// Top-level windows: the window manager's client list when it publishes one,
// else the children of the root window.
std::vector<Window> top_level_windows(const XSession& x) {
    Display* d = x.display();
    const Window root = DefaultRootWindow(d);
    std::vector<Window> out;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, root, x.atom("_NET_CLIENT_LIST"), 0, 1L << 16, False, XA_WINDOW,
                           &type, &format, &count, &remaining, &data) == Success &&
        data != nullptr) {
        if (type == XA_WINDOW && format == 32) {
            const auto* ids = reinterpret_cast<const Window*>(data);
            out.assign(ids, ids + count);
        }
        XFree(data);
    }
    if (!out.empty()) return out;
    Window root_back = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d, root, &root_back, &parent, &children, &n) != 0 && children != nullptr) {
        out.assign(children, children + n);
        XFree(children);
    }
    return out;
}

// _NET_WM_NAME (UTF-8), else WM_NAME.
std::string window_title(const XSession& x, Window w) {
    Display* d = x.display();
    std::string title;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, x.atom("_NET_WM_NAME"), 0, 1L << 12, False, x.atom("UTF8_STRING"),
                           &type, &format, &count, &remaining, &data) == Success &&
        data != nullptr) {
        if (format == 8) title.assign(reinterpret_cast<const char*>(data), count);
        XFree(data);
        if (format == 8) return title;
    }
    char* name = nullptr;
    if (XFetchName(d, w, &name) != 0 && name != nullptr) {
        title = name;
        XFree(name);
    }
    return title;
}

// The window with exactly this title; 0 when there is none or no display.
Window find_window(const XSession& x, std::string_view title) {
    if (x.display() == nullptr) return 0;
    for (const Window w : top_level_windows(x))
        if (window_title(x, w) == title) return w;
    return 0;
}

}  // namespace

bool window_exists(std::string_view title) {
    XSession x;
    return find_window(x, title) != 0;
}

bool make_window_topmost(std::string_view title) {
    XSession x;
    const Window w = find_window(x, title);
    if (w == 0) return false;
    Display* d = x.display();
    // The window manager's "above" state (_NET_WM_STATE_ADD = 1, normal source = 1);
    // without a window manager nobody answers and raising is all there is.
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = x.atom("_NET_WM_STATE");
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 1;
    ev.xclient.data.l[1] = static_cast<long>(x.atom("_NET_WM_STATE_ABOVE"));
    ev.xclient.data.l[2] = 0;
    ev.xclient.data.l[3] = 1;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &ev);
    XMapRaised(d, w);
    return true;
}

bool make_window_fixed_size(std::string_view title) {
    XSession x;
    const Window w = find_window(x, title);
    if (w == 0) return false;
    Display* d = x.display();
    XWindowAttributes attrs{};
    if (XGetWindowAttributes(d, w, &attrs) == 0) return false;
    XSizeHints* hints = XAllocSizeHints();
    if (hints == nullptr) return false;
    long supplied = 0;
    XGetWMNormalHints(d, w, hints, &supplied);  // keep what the toolkit set
    hints->flags |= PMinSize | PMaxSize;
    hints->min_width = hints->max_width = attrs.width;
    hints->min_height = hints->max_height = attrs.height;
    XSetWMNormalHints(d, w, hints);
    XFree(hints);
    return true;
}

}  // namespace camaralumo::platform
