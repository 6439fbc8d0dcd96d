// XRes.h needs Xlib's types and pid_t declared before it.
// clang-format off
#include <sys/types.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
// clang-format on

#include "camera/platform/top_level_windows.h"
#include "camera/platform/x11_session_posix.h"

namespace camaralumo::platform {
namespace {

// The process of the client that made `w`, as the X server knows it from the
// client's local connection (X-Resource 1.2, XResQueryClientIds); 0 when the
// server cannot tell. Unlike _NET_WM_PID, which any client may write on any
// window, a client cannot choose this.
int owner_pid(const x11::X11Session& x, Window w, bool have_xres) {
    if (!have_xres) return 0;
    XResClientIdSpec spec{w, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* ids = nullptr;
    if (XResQueryClientIds(x.display(), 1, &spec, &count, &ids) != Success) return 0;
    int pid = 0;
    for (long i = 0; i < count && pid <= 0; ++i) pid = static_cast<int>(XResGetClientPid(&ids[i]));
    XResClientIdsDestroy(count, ids);
    return pid > 0 ? pid : 0;
}

bool has_client_ids(Display* d) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XResQueryExtension(d, &event_base, &error_base)) return false;
    if (!XResQueryVersion(d, &major, &minor)) return false;
    return major > 1 || (major == 1 && minor >= 2);
}

}  // namespace

std::vector<TopLevelWindow> list_top_level_windows() {
    x11::X11Session x;
    Display* d = x.display();
    if (d == nullptr) return {};
    const bool have_xres = has_client_ids(d);
    std::vector<TopLevelWindow> windows;
    for (const Window w : x11::top_level_windows(x)) {
        XWindowAttributes attrs{};
        if (!XGetWindowAttributes(d, w, &attrs)) continue;  // gone meanwhile
        TopLevelWindow info;
        info.visible = attrs.map_state == IsViewable;
        info.title = x11::window_title(x, w);
        info.pid = owner_pid(x, w, have_xres);
        windows.push_back(std::move(info));
    }
    return windows;
}

}  // namespace camaralumo::platform
