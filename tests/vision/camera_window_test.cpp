#include "camera/vision/camera_window.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <opencv2/highgui.hpp>
#include <optional>
#include <string>
#include <vector>

#include "camera/platform/window_helpers.h"
#include "tests/support/virtual_display.h"

// Last: Xlib's macros (None, Bool, Status) clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace camaralumo {
namespace {

const std::string kTitle = "Arvent Camara";

class NoDisplayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* d = ::getenv("DISPLAY")) saved_ = d;
        ::unsetenv("DISPLAY");
    }
    void TearDown() override {
        if (saved_) ::setenv("DISPLAY", saved_->c_str(), 1);
    }
    std::optional<std::string> saved_;
};

TEST_F(NoDisplayTest, NothingIsFoundAndNothingFails) {
    EXPECT_FALSE(platform::window_exists(kTitle));
    EXPECT_FALSE(platform::make_window_topmost(kTitle));
    EXPECT_FALSE(platform::make_window_fixed_size(kTitle));
    EXPECT_NO_THROW(disable_window_resize(kTitle));
}

// What the X server holds about a window, read through a connection of the
// test's own: the helpers' requests are checked where they land.
class XProbe {
  public:
    explicit XProbe(const std::string& display) : d_(XOpenDisplay(display.c_str())) {}
    ~XProbe() {
        if (d_ != nullptr) XCloseDisplay(d_);
    }
    XProbe(const XProbe&) = delete;
    XProbe& operator=(const XProbe&) = delete;
    Display* display() const { return d_; }
    Atom atom(const char* name) const { return XInternAtom(d_, name, False); }

    // The root's children, bottom first; without a window manager top-level
    // windows are the root's own children.
    std::vector<Window> stack() const {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        std::vector<Window> out;
        if (XQueryTree(d_, DefaultRootWindow(d_), &root, &parent, &children, &n) != 0) {
            out.assign(children, children + n);
            if (children != nullptr) XFree(children);
        }
        return out;
    }

    Window find(const std::string& title) const {
        for (Window w : stack()) {
            char* name = nullptr;
            if (XFetchName(d_, w, &name) != 0 && name != nullptr) {
                const bool match = title == name;
                XFree(name);
                if (match) return w;
            }
        }
        return 0;
    }

  private:
    Display* d_;
};

// An OpenCV window on a private virtual display, which has no window manager:
// the helpers find windows among the root's children, and what they ask for is
// read back from the server.
TEST(CameraWindowOnVirtualDisplay, FindsTheWindowByItsExactTitleAndAdjustsIt) {
    if (!testing::VirtualDisplay::available()) GTEST_SKIP() << "Xvfb is not installed";
    testing::VirtualDisplay xvfb;
    ::setenv("DISPLAY", xvfb.name().c_str(), 1);

    cv::namedWindow(kTitle, cv::WINDOW_NORMAL | cv::WINDOW_GUI_NORMAL);
    cv::imshow(kTitle, cv::Mat(120, 160, CV_8UC3, cv::Scalar(0, 0, 255)));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool found = false;
    while (!found && std::chrono::steady_clock::now() < deadline) {
        cv::waitKey(20);
        found = platform::window_exists(kTitle);
    }
    EXPECT_TRUE(found);
    EXPECT_FALSE(platform::window_exists("Arvent Camar"));
    EXPECT_FALSE(platform::window_exists(kTitle + " "));

    XProbe probe(xvfb.name());
    ASSERT_NE(probe.display(), nullptr);
    Display* d = probe.display();
    const Window camera = probe.find(kTitle);
    ASSERT_NE(camera, 0u);

    // Fixed size: minimum and maximum size hints pinned to the current size.
    EXPECT_TRUE(platform::make_window_fixed_size(kTitle));
    XSync(d, False);
    XWindowAttributes attrs{};
    ASSERT_NE(XGetWindowAttributes(d, camera, &attrs), 0);
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_NE(XGetWMNormalHints(d, camera, &hints, &supplied), 0);
    EXPECT_EQ(hints.flags & (PMinSize | PMaxSize), PMinSize | PMaxSize);
    EXPECT_EQ(hints.min_width, attrs.width);
    EXPECT_EQ(hints.max_width, attrs.width);
    EXPECT_EQ(hints.min_height, attrs.height);
    EXPECT_EQ(hints.max_height, attrs.height);

    // Topmost: a window of ours covers the camera window; the helper raises it
    // above and asks the window manager (here: the probe, listening on the
    // root as a window manager would) for the "above" state.
    const Window cover = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 50, 50, 0, 0, 0);
    XMapRaised(d, cover);
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    XSync(d, False);
    ASSERT_EQ(probe.stack().back(), cover);
    EXPECT_TRUE(platform::make_window_topmost(kTitle));
    XSync(d, False);
    EXPECT_EQ(probe.stack().back(), camera) << "raised above the other window";
    bool asked_above = false;
    while (XPending(d) > 0) {
        XEvent ev{};
        XNextEvent(d, &ev);
        if (ev.type == ClientMessage && ev.xclient.window == camera &&
            ev.xclient.message_type == probe.atom("_NET_WM_STATE"))
            asked_above = ev.xclient.data.l[0] == 1 && static_cast<Atom>(ev.xclient.data.l[1]) ==
                                                           probe.atom("_NET_WM_STATE_ABOVE");
    }
    EXPECT_TRUE(asked_above);

    EXPECT_NO_THROW(set_window_topmost(kTitle));
    EXPECT_NO_THROW(disable_window_resize(kTitle));
    EXPECT_NO_THROW(disable_window_resize("Selecciona circulo"));
    XDestroyWindow(d, cover);
    cv::destroyAllWindows();
    cv::waitKey(1);
}

}  // namespace
}  // namespace camaralumo
