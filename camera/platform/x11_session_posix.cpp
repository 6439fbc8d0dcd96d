#include "camera/platform/x11_session_posix.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <climits>
#include <optional>

namespace camaralumo::platform::x11 {
namespace {

std::mutex& session_mutex() {
    static std::mutex m;
    return m;
}

// A window may vanish between listing and use: its errors are ignored.
int ignore_error(Display*, XErrorEvent*) {
    return 0;
}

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

std::string title_of(Display* d, Window w, Atom net_wm_name, Atom utf8_string) {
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

X11Session::X11Session() : lock_(session_mutex()), display_(XOpenDisplay(nullptr)) {
    if (display_ != nullptr) previous_ = XSetErrorHandler(ignore_error);
}

X11Session::~X11Session() {
    if (display_ == nullptr) return;
    XSync(display_, False);
    XSetErrorHandler(previous_);
    XCloseDisplay(display_);
}

std::vector<Window> top_level_windows(const X11Session& x) {
    Display* d = x.display();
    if (d == nullptr) return {};
    const Window root = DefaultRootWindow(d);
    if (auto ids = managed_clients(d, root)) return *ids;
    return root_children_top_first(d, root);
}

std::string window_title(const X11Session& x, Window w) {
    return title_of(x.display(), w, x.atom("_NET_WM_NAME"), x.atom("UTF8_STRING"));
}

}  // namespace camaralumo::platform::x11
