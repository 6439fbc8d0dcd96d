#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <optional>
#include <string>

#include "platform/top_level_windows.h"

namespace camaralumo::platform {
namespace {

// Xlib reports a vanished window through the process-wide error handler, whose
// default ends the process. While we enumerate, errors are only counted.
std::mutex g_trap_mutex;
int g_trapped_errors = 0;

int count_error(Display*, XErrorEvent*) {
    ++g_trapped_errors;
    return 0;
}

class ErrorTrap {
  public:
    explicit ErrorTrap(Display* d) : lock_(g_trap_mutex), display_(d) {
        g_trapped_errors = 0;
        previous_ = XSetErrorHandler(count_error);
    }
    ~ErrorTrap() {
        XSync(display_, False);
        XSetErrorHandler(previous_);
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

  private:
    std::lock_guard<std::mutex> lock_;
    Display* display_;
    XErrorHandler previous_ = nullptr;
};

class DisplayConnection {
  public:
    DisplayConnection() : d_(XOpenDisplay(nullptr)) {}
    ~DisplayConnection() {
        if (d_) XCloseDisplay(d_);
    }
    DisplayConnection(const DisplayConnection&) = delete;
    DisplayConnection& operator=(const DisplayConnection&) = delete;
    Display* get() const { return d_; }

  private:
    Display* d_;
};

struct Property {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned char* data = nullptr;
    Property() = default;
    Property(const Property&) = delete;
    Property& operator=(const Property&) = delete;
    ~Property() {
        if (data) XFree(data);
    }
};

bool read_property(Display* d, Window w, Atom name, Atom type, Property& out) {
    unsigned long after = 0;
    const int rc = XGetWindowProperty(d, w, name, 0, LONG_MAX / 4, False, type, &out.type,
                                      &out.format, &out.items, &after, &out.data);
    return rc == Success && out.type != None && out.data != nullptr;
}

std::optional<Window> window_property(Display* d, Window w, Atom name) {
    Property p;
    if (!read_property(d, w, name, XA_WINDOW, p) || p.format != 32 || p.items < 1) {
        return std::nullopt;
    }
    return static_cast<Window>(reinterpret_cast<unsigned long*>(p.data)[0]);
}

// The client list of a window manager that is running (EWMH: the check window
// named by the root names itself).
std::optional<std::vector<Window>> managed_clients(Display* d, Window root) {
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    const auto wm = window_property(d, root, check);
    if (!wm || window_property(d, *wm, check) != wm) return std::nullopt;
    Property p;
    if (!read_property(d, root, XInternAtom(d, "_NET_CLIENT_LIST", False), XA_WINDOW, p) ||
        p.format != 32) {
        return std::nullopt;
    }
    const auto* ids = reinterpret_cast<unsigned long*>(p.data);
    return std::vector<Window>(ids, ids + p.items);
}

std::vector<Window> root_children_top_first(Display* d, Window root) {
    Window root_out = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    std::vector<Window> out;
    if (XQueryTree(d, root, &root_out, &parent, &children, &n) && children) {
        out.assign(children, children + n);
        XFree(children);
    }
    std::reverse(out.begin(), out.end());  // XQueryTree lists bottom first
    return out;
}

std::string latin1_to_utf8(const unsigned char* s, unsigned long n) {
    std::string out;
    out.reserve(n);
    for (unsigned long i = 0; i < n; ++i) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string wm_name(Display* d, Window w, Atom utf8_string) {
    XTextProperty tp{};
    if (!XGetWMName(d, w, &tp) || !tp.value) return {};
    std::string title;
    if (tp.format == 8 && tp.encoding == XA_STRING) {
        title = latin1_to_utf8(tp.value, tp.nitems);
    } else if (tp.format == 8 && tp.encoding == utf8_string) {
        title.assign(reinterpret_cast<const char*>(tp.value), tp.nitems);
    } else {
        char** list = nullptr;
        int count = 0;
        if (Xutf8TextPropertyToTextList(d, &tp, &list, &count) >= Success && list) {
            for (int i = 0; i < count; ++i) title += list[i];
            XFreeStringList(list);
        }
    }
    XFree(tp.value);
    return title;
}

std::string window_title(Display* d, Window w, Atom net_wm_name, Atom utf8_string) {
    std::string title;
    Property p;
    if (read_property(d, w, net_wm_name, utf8_string, p) && p.type == utf8_string &&
        p.format == 8 && p.items > 0) {
        title.assign(reinterpret_cast<const char*>(p.data), p.items);
    } else {
        title = wm_name(d, w, utf8_string);
    }
    // A title ends at its first NUL, as Windows titles do.
    if (const auto nul = title.find('\0'); nul != std::string::npos) title.resize(nul);
    return title;
}

}  // namespace

std::vector<TopLevelWindow> list_top_level_windows() {
    DisplayConnection connection;
    Display* d = connection.get();
    if (!d) return {};
    std::vector<TopLevelWindow> windows;
    ErrorTrap trap(d);
    const Window root = DefaultRootWindow(d);
    const Atom net_wm_name = XInternAtom(d, "_NET_WM_NAME", False);
    const Atom utf8_string = XInternAtom(d, "UTF8_STRING", False);
    auto ids = managed_clients(d, root);
    if (!ids) ids = root_children_top_first(d, root);
    for (const Window w : *ids) {
        XWindowAttributes attrs{};
        if (!XGetWindowAttributes(d, w, &attrs)) continue;  // gone meanwhile
        TopLevelWindow info;
        info.visible = attrs.map_state == IsViewable;
        info.title = window_title(d, w, net_wm_name, utf8_string);
        windows.push_back(std::move(info));
    }
    return windows;
}

}  // namespace camaralumo::platform
