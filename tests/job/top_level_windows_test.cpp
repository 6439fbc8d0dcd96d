// The desktop's top-level windows, read from a virtual X display that each test
// starts for itself.
#include "platform/top_level_windows.h"

// Xlib's macros (None, Bool) clash with test framework names: it comes first.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
// clang-format on
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "job/loaded_job_path.h"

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

std::optional<std::string> find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::filesystem::path candidate =
            std::filesystem::path(dirs.substr(start, end - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        start = end + 1;
    }
    return std::nullopt;
}

// An Xvfb server on a display number it picks itself (-displayfd), stopped at
// the end of the test.
class VirtualDisplay {
  public:
    ~VirtualDisplay() {
        if (display_) XCloseDisplay(display_);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // Empty text when the server started; else why not.
    std::string start(const std::string& xvfb) {
        int fds[2];
        if (::pipe(fds) != 0) return "pipe";
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            const std::string fd = std::to_string(fds[1]);
            ::execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen",
                    "0", "320x240x24", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (number.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0) {
            char buf[16];
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            number.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
        if (number.find('\n') == std::string::npos) return "Xvfb did not report its display";
        name_ = ":" + number.substr(0, number.find('\n'));
        display_ = XOpenDisplay(name_.c_str());
        return display_ ? "" : "cannot connect to " + name_;
    }

    Display* display() const { return display_; }
    const std::string& name() const { return name_; }

  private:
    pid_t pid_ = -1;
    std::string name_;
    Display* display_ = nullptr;
};

class TopLevelWindows : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto xvfb = find_program("Xvfb");
        if (!xvfb) GTEST_SKIP() << "Xvfb is not installed: the X11 window list is not tested";
        const std::string error = server_.start(*xvfb);
        ASSERT_EQ(error, "");
        d_ = server_.display();
        root_ = DefaultRootWindow(d_);
        if (const char* old = std::getenv("DISPLAY")) old_display_ = old;
        ::setenv("DISPLAY", server_.name().c_str(), 1);
    }
    void TearDown() override {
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

    VirtualDisplay server_;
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

TEST_F(TopLevelWindows, LoadedJobPathFromTheControlWindow) {
    make_window("Explorador - /tmp/otro.nc", true, true);
    make_window("CNC V5.3 - /opt/EdingCNC/macro.cnc", true, true);
    make_window("CNC V5.3 - /tmp/trabajos/pieza 1.nc", true, true);
    make_window("CNC V5.3 - /tmp/oculto.nc", true, false);
    EXPECT_EQ(job::obtener_ruta_trabajo_cargado(), "/tmp/trabajos/pieza 1.nc");
    EXPECT_EQ(job::_ruta_trabajo_actual(), "/tmp/trabajos/pieza 1.nc");
}

TEST_F(TopLevelWindows, NoDisplayNoWindows) {
    make_window("CNC V5.3 - /tmp/x.nc", true, true);
    ::unsetenv("DISPLAY");
    EXPECT_TRUE(platform::list_top_level_windows().empty());
    EXPECT_EQ(job::_ruta_trabajo_actual(), "");
    ::setenv("DISPLAY", ":65000", 1);  // no server there
    EXPECT_TRUE(platform::list_top_level_windows().empty());
}

}  // namespace
}  // namespace camaralumo
