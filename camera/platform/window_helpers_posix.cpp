#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <array>
#include <string>

#include "camera/platform/window_helpers.h"
#include "camera/platform/x11_session_posix.h"

namespace camaralumo::platform {
namespace {

using x11::X11Session;

// The window with exactly this title; 0 when there is none or no display.
Window find_window(const X11Session& x, std::string_view title) {
    if (x.display() == nullptr) return 0;
    for (const Window w : x11::top_level_windows(x))
        if (x11::window_title(x, w) == title) return w;
    return 0;
}

// A request to the window manager about one window: a client message to the
// root window, as the window-manager hints ask for it.
void ask_window_manager(const X11Session& x, Window w, const char* message,
                        std::array<long, 4> data) {
    Display* d = x.display();
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = x.atom(message);
    ev.xclient.format = 32;
    for (std::size_t i = 0; i < data.size(); ++i) ev.xclient.data.l[i] = data[i];
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &ev);
}

}  // namespace

bool window_exists(std::string_view title) {
    X11Session x;
    return find_window(x, title) != 0;
}

bool make_window_topmost(std::string_view title) {
    X11Session x;
    const Window w = find_window(x, title);
    if (w == 0) return false;
    // The window manager's "above" state (_NET_WM_STATE_ADD = 1, normal source = 1);
    // without a window manager nobody answers and raising is all there is.
    ask_window_manager(x, w, "_NET_WM_STATE",
                       {1, static_cast<long>(x.atom("_NET_WM_STATE_ABOVE")), 0, 1});
    XMapRaised(x.display(), w);
    return true;
}

bool raise_window(std::string_view title) {
    X11Session x;
    const Window w = find_window(x, title);
    if (w == 0) return false;
    // A window manager turns the raise into a restacking request of its own.
    XMapRaised(x.display(), w);
    return true;
}

bool give_window_keyboard_focus(std::string_view title) {
    X11Session x;
    const Window w = find_window(x, title);
    if (w == 0) return false;
    Display* d = x.display();
    // _NET_ACTIVE_WINDOW from a normal application (source 1), at no particular time.
    ask_window_manager(x, w, "_NET_ACTIVE_WINDOW", {1, CurrentTime, 0, 0});
    // Focus can only go to a viewable window; when it is destroyed the focus
    // goes back to its parent, the root, instead of nowhere.
    XWindowAttributes attrs{};
    if (XGetWindowAttributes(d, w, &attrs) == 0 || attrs.map_state != IsViewable) return false;
    XRaiseWindow(d, w);
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    return true;
}

bool make_window_fixed_size(std::string_view title) {
    X11Session x;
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

std::optional<ScreenRect> virtual_screen() {
    X11Session x;
    Display* d = x.display();
    if (d == nullptr) return std::nullopt;
    const int screen = DefaultScreen(d);
    return ScreenRect{0, 0, DisplayWidth(d, screen), DisplayHeight(d, screen)};
}

std::optional<ScreenRect> window_rect(std::string_view title) {
    X11Session x;
    const Window w = find_window(x, title);
    if (w == 0) return std::nullopt;
    Display* d = x.display();
    XWindowAttributes attrs{};
    if (XGetWindowAttributes(d, w, &attrs) == 0) return std::nullopt;
    int root_x = 0, root_y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(d, w, attrs.root, 0, 0, &root_x, &root_y, &child))
        return std::nullopt;
    return ScreenRect{root_x, root_y, attrs.width, attrs.height};
}

bool ask_window_to_close(std::string_view title) {
    X11Session x;
    const Window w = find_window(x, title);
    if (w == 0) return false;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = x.atom("WM_PROTOCOLS");
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(x.atom("WM_DELETE_WINDOW"));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(x.display(), w, False, NoEventMask, &ev);
    return true;
}

}  // namespace camaralumo::platform
