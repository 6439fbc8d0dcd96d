#include "runtime/selection/manual_selection.h"

#include <chrono>
#include <opencv2/highgui.hpp>
#include <optional>
#include <thread>
#include <tuple>

#include "camera/core/logger.h"
#include "camera/platform/window_helpers.h"
#include "camera/vision/camera_window.h"
#include "runtime/selection/circle_pick.h"
#include "runtime/view/window_thread.h"

namespace camaralumo {
namespace {

constexpr int kEscape = 27;
// How many times the loop asks for the keyboard before it leaves it to the
// operator's click: a window not yet shown cannot take it, and a system may refuse.
constexpr int kFocusTries = 25;
const cv::Point kOutOfSight(-20000, -20000);

// Closing a window by its frame hides it (and may destroy it, which makes the
// query fail); showing an image into it would bring it back.
bool window_shown(const std::string& title) {
    try {
        return cv::getWindowProperty(title, cv::WND_PROP_VISIBLE) > 0.0;
    } catch (...) {
        return false;
    }
}

// The window's image rectangle once the window system has carried out a move
// towards `corner`: a rectangle read at once may still show the old place.
// Waits up to about 0.5 s for it to reach `corner` or to stay put.
std::optional<cv::Rect> settled_rect(const std::string& title, cv::Point corner,
                                     WindowThread& windows) {
    std::optional<cv::Rect> last;
    int same = 0;
    for (int i = 0; i < 50; ++i) {
        windows.wait_key(10);
        const auto r = window_image_rect(title);
        if (r && r->tl() == corner) return r;
        same = (r && last && *r == *last) ? same + 1 : 0;
        if (same >= 10) return r;
        last = r;
    }
    return last;
}

// Moves a window so that its image's top-left corner lands on `corner`,
// making up for a window frame the first move left out.
void place_image_at(const std::string& title, cv::Point corner, WindowThread& windows) {
    cv::moveWindow(title, corner.x, corner.y);
    if (const auto r = settled_rect(title, corner, windows)) {
        const cv::Point error = r->tl() - corner;
        if (error != cv::Point(0, 0)) {
            cv::moveWindow(title, corner.x - error.x, corner.y - error.y);
            settled_rect(title, corner, windows);
        }
    }
}

// State shared with the mouse callback; both run on the window thread.
struct Picking {
    const std::vector<Circle>* circles = nullptr;
    Letterbox letterbox;
    std::optional<size_t> pick;
};

void on_mouse(int event, int x, int y, int, void* data) {
    if (event != cv::EVENT_LBUTTONDOWN) return;
    auto* picking = static_cast<Picking*>(data);
    const auto point = window_to_frame(picking->letterbox, x, y);
    if (!point) return;  // in the bars
    picking->pick = pick_circle(*picking->circles, *point);
}

}  // namespace

MarkOffset _ui_select_circle(const cv::Mat& frame, const std::vector<Circle>& circles,
                             const std::string& camera_window, double px_per_mm,
                             const SelectionLimits& limits) {
    if (frame.empty() || circles.empty()) return {};
    const auto started = std::chrono::steady_clock::now();
    WindowThread& windows = WindowThread::instance();

    const std::optional<cv::Rect> camera_rect =
        windows.run([&] { return window_image_rect(camera_window); });
    // Out of sight, but still visible to the view, which ends with an invisible window.
    bool moved = false;
    if (camera_rect) {
        try {
            windows.run([&] {
                cv::moveWindow(camera_window, kOutOfSight.x, kOutOfSight.y);
                windows.wait_key(1);
            });
            moved = true;
        } catch (...) {
        }
    }

    const SelectionLayout layout = selection_layout(camera_rect, frame.size());
    const cv::Rect area = layout.draw_area;
    const cv::Mat banner = selection_banner_image(frame, circles);
    const cv::Mat shown_banner = fit_frame_keep_aspect(banner, area.width, area.height);
    Picking picking;
    picking.circles = &circles;
    picking.letterbox = layout.letterbox;

    // The mouse is heard from the start: the window may be seen, and clicked,
    // while it is still being put in place.
    int focus_tries = 0;
    auto open_selection = [&] {
        cv::namedWindow(SELECTION_WINDOW,
                        cv::WINDOW_NORMAL | cv::WINDOW_GUI_NORMAL | cv::WINDOW_FREERATIO);
        cv::setMouseCallback(SELECTION_WINDOW, on_mouse, &picking);
        cv::resizeWindow(SELECTION_WINDOW, area.width, area.height);
        cv::imshow(SELECTION_WINDOW, shown_banner);
        windows.wait_key(1);
        place_image_at(SELECTION_WINDOW, area.tl(), windows);
        set_window_topmost(SELECTION_WINDOW);
        focus_tries = 0;
    };
    // Escape and q must work without a click first: a window without the
    // keyboard only hears keys the system happens to send it (under the
    // pointer, or not at all).
    auto take_keyboard = [&] {
        if (focus_tries < 0 || focus_tries >= kFocusTries) return;
        ++focus_tries;
        if (platform::give_window_keyboard_focus(SELECTION_WINDOW)) focus_tries = -1;
    };

    // However the selection ends: its window goes and the camera window comes
    // back where it was, brought to the front without staying on top.
    struct Restore {
        WindowThread& windows;
        const std::string& camera_window;
        std::optional<cv::Rect> camera_rect;
        bool moved;
        ~Restore() {
            try {
                windows.run([&] {
                    try {
                        cv::setMouseCallback(SELECTION_WINDOW, nullptr, nullptr);
                        cv::destroyWindow(SELECTION_WINDOW);
                        windows.wait_key(1);
                    } catch (...) {
                    }
                    try {
                        if (moved) place_image_at(camera_window, camera_rect->tl(), windows);
                        bring_window_to_front(camera_window);
                    } catch (...) {
                    }
                });
            } catch (...) {
            }
        }
    } restore{windows, camera_window, camera_rect, moved};

    MarkOffset answer;
    {
        windows.run([&] {
            windows.forget_keys();
            open_selection();
        });
        for (;;) {
            // Closed by its frame: the operator's answer is "none of them".
            const auto [open, pick, key] = windows.run([&] {
                if (!window_shown(SELECTION_WINDOW))
                    return std::tuple{false, picking.pick, std::optional<int>()};
                take_keyboard();
                cv::imshow(SELECTION_WINDOW, shown_banner);
                windows.wait_key(20);
                return std::tuple{window_shown(SELECTION_WINDOW), picking.pick, windows.take_key()};
            });
            if (!open && !pick) {
                logger().info("Ventana de seleccion cerrada sin elegir circulo; se responde 9999.");
                break;
            }
            if (pick) {
                const Circle& chosen = circles[*pick];
                answer = selection_offset(frame.size(), chosen, px_per_mm);
                const cv::Mat confirmed = fit_frame_keep_aspect(
                    selection_confirmation_image(banner, chosen), area.width, area.height);
                const auto until =
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
                while (std::chrono::steady_clock::now() < until) {
                    windows.run([&] {
                        cv::imshow(SELECTION_WINDOW, confirmed);
                        windows.wait_key(20);
                    });
                }
                break;
            }
            if (key && (*key == kEscape || *key == 'q' || *key == 'Q')) break;
            if (limits.stopping && limits.stopping()) {
                logger().info("Seleccion manual interrumpida por la parada; se responde 9999.");
                break;
            }
            const double waited =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            if (limits.timeout_s > 0.0 && waited >= limits.timeout_s) {
                logger().warning("Seleccion manual sin respuesta tras {} s; se responde 9999.",
                                 limits.timeout_s);
                break;
            }
        }
    }
    return answer;
}

}  // namespace camaralumo
