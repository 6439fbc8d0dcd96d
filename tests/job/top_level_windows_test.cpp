// The desktop's top-level windows, read from a virtual X display that each test
// starts for itself.
#include "camera/platform/top_level_windows.h"

// Xlib's macros (None, Bool) clash with test framework names: it comes first.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
// clang-format on
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/job/loaded_job_path.h"
#include "tests/support/virtual_display.h"

namespace camaralumo::platform {

bool operator==(const TopLevelWindow& a, const TopLevelWindow& b) {
    return a.visible == b.visible && a.title == b.title;
}
void PrintTo(const TopLevelWindow& w, std::ostream* os) {
    *os << (w.visible ? "visible '" : "hidden '") << w.title << "'";
}

}  // namespace camaralumo::platform

namespace camaralumo {
namespace {

using platform::TopLevelWindow;

class TopLevelWindows : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testing::VirtualDisplay::available())
            GTEST_SKIP() << "Xvfb is not installed: the X11 window list is not tested";
        server_ = std::make_unique<testing::VirtualDisplay>();
        d_ = XOpenDisplay(server_->name().c_str());
        ASSERT_NE(d_, nullptr) << "cannot connect to " << server_->name();
        root_ = DefaultRootWindow(d_);
        if (const char* old = std::getenv("DISPLAY")) old_display_ = old;
        ::setenv("DISPLAY", server_->name().c_str(), 1);
    }
    void TearDown() override {
        if (d_) XCloseDisplay(d_);
        if (old_display_) {
            ::setenv("DISPLAY", old_display_->c_str(), 1);
        } else {
            ::unsetenv("DISPLAY");
        }
    }

    Atom atom(const char* name) { return XInternAtom(d_, name, False); }

    // A window titled through _NET_WM_NAME (UTF-8) or only through WM_NAME (Latin-1).
    Window make_window(const std::string& title, bool net_wm_name, bool mapped) {
        const Window w = XCreateSimpleWindow(d_, root_, 0, 0, 40, 30, 0, 0, 0);
        if (net_wm_name) {
            XChangeProperty(d_, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(title.data()),
                            static_cast<int>(title.size()));
            XStoreName(d_, w, "nombre antiguo");
        } else {
            XStoreName(d_, w, title.c_str());
        }
        if (mapped) XMapWindow(d_, w);
        XSync(d_, False);
        return w;
    }

    void set_windows(Window on, const char* name, const std::vector<Window>& ids) {
        std::vector<long> data(ids.begin(), ids.end());
        XChangeProperty(d_, on, atom(name), XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(data.data()),
                        static_cast<int>(data.size()));
        XSync(d_, False);
    }

    std::unique_ptr<testing::VirtualDisplay> server_;
    Display* d_ = nullptr;
    Window root_ = 0;
    std::optional<std::string> old_display_;
};

TEST_F(TopLevelWindows, ViewableWindowsAndTitlesFromTheTopDown) {
    make_window("CNC V5.3 - /tmp/pieza ñ.nc", true, true);
    make_window("Dise\xf1o antiguo", false, true);  // WM_NAME in Latin-1
    make_window("Oculta", true, false);
    const std::vector<TopLevelWindow> expected = {
        {false, "Oculta"}, {true, "Diseño antiguo"}, {true, "CNC V5.3 - /tmp/pieza ñ.nc"}};
    EXPECT_EQ(platform::list_top_level_windows(), expected);
}

TEST_F(TopLevelWindows, LiveWindowManagerListsTheClients) {
    const Window a = make_window("A", true, true);
    const Window b = make_window("B", true, true);
    make_window("no gestionada", true, true);
    const Window check = XCreateSimpleWindow(d_, root_, 0, 0, 1, 1, 0, 0, 0);
    set_windows(check, "_NET_SUPPORTING_WM_CHECK", {check});
    set_windows(root_, "_NET_SUPPORTING_WM_CHECK", {check});
    const Window gone = XCreateSimpleWindow(d_, root_, 0, 0, 1, 1, 0, 0, 0);
    XDestroyWindow(d_, gone);
    set_windows(root_, "_NET_CLIENT_LIST", {b, gone, a});
    const std::vector<TopLevelWindow> managed = {{true, "B"}, {true, "A"}};
    EXPECT_EQ(platform::list_top_level_windows(), managed);

    // A manager that has gone leaves a stale list behind: the root's children count.
    XDestroyWindow(d_, check);
    XSync(d_, False);
    const std::vector<TopLevelWindow> all = {{true, "no gestionada"}, {true, "B"}, {true, "A"}};
    EXPECT_EQ(platform::list_top_level_windows(), all);
}

// The owner is the process of the connection that made the window, whatever
// the window claims of itself.
TEST_F(TopLevelWindows, EachWindowNamesTheProcessThatMadeIt) {
    const Window w = make_window("CNC V5.3 - /tmp/x.nc", true, true);
    const long claimed = 1;  // a client may write any _NET_WM_PID
    XChangeProperty(d_, w, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&claimed), 1);
    XSync(d_, False);
    const auto windows = platform::list_top_level_windows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].pid, static_cast<int>(::getpid()));
}

// The windows below are this test program's: it stands for the control here.
TEST_F(TopLevelWindows, LoadedJobPathFromTheControlWindow) {
    const std::vector<std::string> us = {"job_windows_tests"};
    make_window("Explorador - /tmp/otro.nc", true, true);
    make_window("CNC V5.3 - /opt/EdingCNC/macro.cnc", true, true);
    make_window("CNC V5.3 - /tmp/trabajos/pieza 1.nc", true, true);
    make_window("CNC V5.3 - /tmp/oculto.nc", true, false);
    EXPECT_EQ(job::obtener_ruta_trabajo_cargado(us), "/tmp/trabajos/pieza 1.nc");
    EXPECT_EQ(job::_ruta_trabajo_actual(us), "/tmp/trabajos/pieza 1.nc");
    // Seen from the real control's name they are another program's windows.
    EXPECT_EQ(job::_ruta_trabajo_actual({"CncServer.exe"}), "");
}

TEST_F(TopLevelWindows, NoDisplayNoWindows) {
    make_window("CNC V5.3 - /tmp/x.nc", true, true);
    ::unsetenv("DISPLAY");
    EXPECT_TRUE(platform::list_top_level_windows().empty());
    EXPECT_EQ(job::_ruta_trabajo_actual({"job_windows_tests"}), "");
    ::setenv("DISPLAY", ":65000", 1);  // no server there
    EXPECT_TRUE(platform::list_top_level_windows().empty());
}

}  // namespace
}  // namespace camaralumo
