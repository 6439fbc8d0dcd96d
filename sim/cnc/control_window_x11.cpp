// The only file of the simulated control with X11 calls. One thread owns the
// display connection; other threads leave a new title for it and, as
// SetWindowText does on Windows, return once the X server has it: a client
// that asks after "listo" or after a load reply sees the title of that moment.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "sim/cnc/control_window.h"

namespace camaralumo::sim {

struct ControlWindow::Impl {
    Display* display = nullptr;
    Window window = 0;
    std::thread thread;
    std::atomic<bool> running{false};
    std::mutex mutex;
    std::condition_variable title_shown;
    std::optional<std::string> pending_title;
    std::uint64_t titles_asked = 0;
    std::uint64_t titles_shown = 0;

    void apply_title(const std::string& title) {
        XStoreName(display, window, title.c_str());
        const Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
        const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
        XChangeProperty(display, window, net_wm_name, utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title.data()),
                        static_cast<int>(title.size()));
        XSync(display, False);  // processed by the server, not only sent
    }

    void loop() {
        while (running.load()) {
            std::optional<std::string> title;
            std::uint64_t asked = 0;
            {
                std::lock_guard lock(mutex);
                title.swap(pending_title);
                asked = titles_asked;
            }
            if (title) {
                apply_title(*title);
                {
                    std::lock_guard lock(mutex);
                    titles_shown = asked;
                }
                title_shown.notify_all();
            }
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);  // the window is never closed from outside
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
};

ControlWindow::ControlWindow() : impl_(std::make_unique<Impl>()) {}

ControlWindow::~ControlWindow() {
    if (!impl_->display) return;
    impl_->running = false;
    impl_->title_shown.notify_all();
    if (impl_->thread.joinable()) impl_->thread.join();
    XDestroyWindow(impl_->display, impl_->window);
    XCloseDisplay(impl_->display);
}

bool ControlWindow::open(const std::string& title) {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') return false;
    Display* display = XOpenDisplay(name);
    if (display == nullptr) return false;
    const int screen = DefaultScreen(display);
    const Window window =
        XCreateSimpleWindow(display, RootWindow(display, screen), 40, 40, 640, 360, 1,
                            BlackPixel(display, screen), WhitePixel(display, screen));
    Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &delete_window, 1);
    XClassHint hint{const_cast<char*>("CncServer"), const_cast<char*>("CncServer")};
    XSetClassHint(display, window, &hint);
    impl_->display = display;
    impl_->window = window;
    impl_->apply_title(title);
    XMapWindow(display, window);
    XSync(display, False);
    impl_->running = true;
    impl_->thread = std::thread([this] { impl_->loop(); });
    return true;
}

void ControlWindow::set_title(const std::string& title) {
    if (!impl_->display) return;
    std::unique_lock lock(impl_->mutex);
    impl_->pending_title = title;
    const std::uint64_t asked = ++impl_->titles_asked;
    // Bounded: a stalled window thread must not stall the control's requests.
    impl_->title_shown.wait_for(lock, std::chrono::seconds(2), [&] {
        return impl_->titles_shown >= asked || !impl_->running.load();
    });
}

}  // namespace camaralumo::sim
