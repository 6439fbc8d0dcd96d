// The only file of the simulated control with X11 calls. One thread owns the
// display connection; other threads only leave a new title for it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <chrono>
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
    std::optional<std::string> pending_title;

    void apply_title(const std::string& title) {
        XStoreName(display, window, title.c_str());
        const Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
        const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
        XChangeProperty(display, window, net_wm_name, utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title.data()),
                        static_cast<int>(title.size()));
        XFlush(display);
    }

    void loop() {
        while (running.load()) {
            std::optional<std::string> title;
            {
                std::lock_guard lock(mutex);
                title.swap(pending_title);
            }
            if (title) apply_title(*title);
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
    XFlush(display);
    impl_->running = true;
    impl_->thread = std::thread([this] { impl_->loop(); });
    return true;
}

void ControlWindow::set_title(const std::string& title) {
    if (!impl_->display) return;
    std::lock_guard lock(impl_->mutex);
    impl_->pending_title = title;
}

}  // namespace camaralumo::sim
