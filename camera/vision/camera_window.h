#pragma once
// Adjustments of a camera window created with OpenCV's window functions, by
// its title. They never fail towards the caller: a missing window or a window
// system without these abilities leaves the window as it was.
#include <opencv2/core/types.hpp>
#include <optional>
#include <string>

namespace camaralumo {

// Keeps the window above all others: OpenCV's "topmost" property when the
// window system honours it, else the platform's own request.
void set_window_topmost(const std::string& title);

// Brings the window to the front without keeping it there: OpenCV's
// "topmost" property set and cleared when the window system honours it, else
// the platform's raise.
void bring_window_to_front(const std::string& title);

// Stops the user from resizing or maximising the window; place and size stay.
void disable_window_resize(const std::string& title);

// Where the window shows its picture (window pixels); nullopt while the window
// does not exist or shows nothing yet.
std::optional<cv::Rect> window_image_rect(const std::string& title);

}  // namespace camaralumo
