#include "camera/platform/top_level_windows.h"
#include "camera/platform/x11_session_posix.h"

namespace camaralumo::platform {

std::vector<TopLevelWindow> list_top_level_windows() {
    x11::X11Session x;
    Display* d = x.display();
    if (d == nullptr) return {};
    std::vector<TopLevelWindow> windows;
    for (const Window w : x11::top_level_windows(x)) {
        XWindowAttributes attrs{};
        if (!XGetWindowAttributes(d, w, &attrs)) continue;  // gone meanwhile
        TopLevelWindow info;
        info.visible = attrs.map_state == IsViewable;
        info.title = x11::window_title(x, w);
        windows.push_back(std::move(info));
    }
    return windows;
}

}  // namespace camaralumo::platform
