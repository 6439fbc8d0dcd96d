#include "camera/vision/camera_window.h"

#include <opencv2/highgui.hpp>

#include "camera/platform/window_helpers.h"

namespace camaralumo {

void set_window_topmost(const std::string& title) {
    try {
        cv::setWindowProperty(title, cv::WND_PROP_TOPMOST, 1);
        // Some window backends accept the call without doing anything; only a
        // property that reads back as set counts as done.
        if (cv::getWindowProperty(title, cv::WND_PROP_TOPMOST) == 1.0) return;
    } catch (...) {
    }
    try {
        platform::make_window_topmost(title);
    } catch (...) {
    }
}

void bring_window_to_front(const std::string& title) {
    try {
        cv::setWindowProperty(title, cv::WND_PROP_TOPMOST, 1);
        if (cv::getWindowProperty(title, cv::WND_PROP_TOPMOST) == 1.0) {
            cv::setWindowProperty(title, cv::WND_PROP_TOPMOST, 0);
            return;
        }
    } catch (...) {
    }
    try {
        platform::raise_window(title);
    } catch (...) {
    }
}

void disable_window_resize(const std::string& title) {
    try {
        platform::make_window_fixed_size(title);
    } catch (...) {
    }
}

std::optional<cv::Rect> window_image_rect(const std::string& title) {
    try {
        const cv::Rect r = cv::getWindowImageRect(title);
        if (r.width > 0 && r.height > 0) return r;
    } catch (...) {
    }
    return std::nullopt;
}

}  // namespace camaralumo
