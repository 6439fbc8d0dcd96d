#pragma once
// Adjustments of a top-level window found by its exact title: keep it above
// all others, or stop the user from resizing or maximising it. Win32 on
// Windows; on Linux a best effort through X11 on $DISPLAY (a window-manager
// request to stay above, fixed size hints). Nothing here ever throws: a window
// that is not found, no display, or a refused call only gives false.
#include <optional>
#include <string_view>

namespace camaralumo::platform {

// Whether a top-level window with exactly this title exists.
bool window_exists(std::string_view title);

// Raises and shows the window and asks for it to stay above all others.
// True when the window was found and the request made.
bool make_window_topmost(std::string_view title);

// Brings the window to the front of the others without keeping it there.
// Windows: above all, then at once no longer above all (SetWindowPos with
// HWND_TOPMOST, then HWND_NOTOPMOST); X11: raised. True when the window was
// found and the request made.
bool raise_window(std::string_view title);

// Brings the window to the front and gives it the keyboard, so that keys the
// operator presses reach it without a click first. Windows: SetForegroundWindow,
// which the system may refuse to a process in the background. X11: the window
// manager's active-window request, and the input focus set directly as a window
// manager would (without one, keys would follow the pointer). True when the
// window was found and the request made.
bool give_window_keyboard_focus(std::string_view title);

// Removes the sizing border and the maximise box (Windows) or pins the size
// hints to the current size (X11), keeping place and size. True when the
// window was found and the change made.
bool make_window_fixed_size(std::string_view title);

// A rectangle in desktop pixels.
struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// The virtual screen that spans every monitor. Windows makes the process
// DPI-aware first and falls back to the primary screen at (0, 0); X11 gives the
// default screen at (0, 0). nullopt when there is no screen to ask.
std::optional<ScreenRect> virtual_screen();

// Outer rectangle of the top-level window with exactly this title, in desktop
// coordinates; nullopt when there is no such window.
std::optional<ScreenRect> window_rect(std::string_view title);

// Asks the window to close as its close button does (WM_CLOSE; the
// WM_DELETE_WINDOW protocol on X11). True when the window was found.
bool ask_window_to_close(std::string_view title);

}  // namespace camaralumo::platform
