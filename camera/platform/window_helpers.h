#pragma once
// Adjustments of a top-level window found by its exact title: keep it above
// all others, or stop the user from resizing or maximising it. Win32 on
// Windows; on Linux a best effort through X11 on $DISPLAY (a window-manager
// request to stay above, fixed size hints). Nothing here ever throws: a window
// that is not found, no display, or a refused call only gives false.
#include <string_view>

namespace camaralumo::platform {

// Whether a top-level window with exactly this title exists.
bool window_exists(std::string_view title);

// Raises and shows the window and asks for it to stay above all others.
// True when the window was found and the request made.
bool make_window_topmost(std::string_view title);

// Removes the sizing border and the maximise box (Windows) or pins the size
// hints to the current size (X11), keeping place and size. True when the
// window was found and the change made.
bool make_window_fixed_size(std::string_view title);

}  // namespace camaralumo::platform
