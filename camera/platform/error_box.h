#pragma once
// The error message box of a program without a main window.
#include <string>

namespace camaralumo::platform {

// Shows `text` under `title` in a box without owner window (Windows: MessageBoxW
// with MB_ICONERROR | MB_SYSTEMMODAL | MB_SETFOREGROUND | MB_TOPMOST = 0x51010) and
// returns when it is dismissed. When no box can be shown (always on Linux), writes
// the line "[ERROR] " + title + ": " + text to standard error; so does Windows
// while CAMARALUMO_ERROR_BOX_TO_STDERR is set (the tests' hook). Never fails.
void show_error_box(const std::string& text, const std::string& title);

}  // namespace camaralumo::platform
