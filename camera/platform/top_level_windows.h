#pragma once
// The top-level windows of the desktop, as the loaded-job lookup needs them.
#include <string>
#include <vector>

namespace camaralumo::platform {

struct TopLevelWindow {
    bool visible = false;
    // UTF-8; empty when the window has no title or it could not be read.
    std::string title;
    // The process that owns the window, as the system knows it (not as the
    // window says); 0 when unknown.
    int pid = 0;
};

// Every top-level window in the system's order: Windows lists them as EnumWindows
// does (top of the stacking order first). X11 on $DISPLAY: the window manager's
// _NET_CLIENT_LIST when a live one publishes it, else the children of the root
// window from the top of the stacking order down; visible means viewable; the
// title is _NET_WM_NAME (UTF-8), else WM_NAME. Without a display there are no
// windows. The owner: GetWindowThreadProcessId on Windows; on X11 the process
// of the window's client connection as the X server knows it (X-Resource
// extension 1.2), unknown when the server cannot tell (no extension, a client
// from another machine). A window that vanishes while it is read is left out; this never throws
// for one window's sake.
std::vector<TopLevelWindow> list_top_level_windows();

}  // namespace camaralumo::platform
