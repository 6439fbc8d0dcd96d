// The manual selection window on a private virtual display, with a camera
// window that goes on showing frames meanwhile; the operator's clicks and keys
// are real pointer and key events (xdotool).
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <thread>

#include "camera/platform/environment.h"
#include "camera/platform/process_launch.h"
#include "camera/platform/top_level_windows.h"
#include "camera/platform/window_helpers.h"
#include "runtime/selection/circle_pick.h"
#include "runtime/selection/manual_selection.h"
#include "runtime/view/window_thread.h"
#include "tests/support/log_capture.h"
#include "tests/support/polling.h"
#include "tests/support/run_program.h"
#include "tests/support/virtual_display.h"

namespace camaralumo {
namespace {

using testing::VirtualDisplay;
using testing::wait_until;

constexpr const char* kCamera = "Arvent Camara";
// The camera window's picture: 800 x 480 at (40, 50); a 640 x 480 frame sits
// in it between bars 80 px wide.
const platform::ScreenRect kCameraRect{40, 50, 800, 480};

bool shown(const char* title) {
    for (const auto& w : platform::list_top_level_windows())
        if (w.title == title && w.visible) return true;
    return false;
}

std::string rect_text(const char* title) {
    const auto r = platform::window_rect(title);
    if (!r) return "none";
    return std::to_string(r->x) + "," + std::to_string(r->y) + " " + std::to_string(r->width) +
           "x" + std::to_string(r->height);
}

// A selection on a thread of its own, so that the test can act as the
// operator meanwhile. Every wait on it has a bound.
class RunningSelection {
  public:
    RunningSelection(cv::Mat frame, std::vector<Circle> circles, double px_per_mm,
                     SelectionLimits limits) {
        auto done = std::make_shared<std::promise<MarkOffset>>();
        answer_ = done->get_future();
        thread_ = std::thread([done, frame, circles, px_per_mm, limits] {
            try {
                done->set_value(_ui_select_circle(frame, circles, kCamera, px_per_mm, limits));
            } catch (...) {
                done->set_exception(std::current_exception());
            }
        });
    }
    // A selection still running here is left behind: a failed case, never a hang.
    ~RunningSelection() {
        if (ended_within(std::chrono::milliseconds(0))) {
            thread_.join();
        } else {
            ADD_FAILURE() << "a selection never ended";
            thread_.detach();
        }
    }
    RunningSelection(const RunningSelection&) = delete;
    RunningSelection& operator=(const RunningSelection&) = delete;

    // An answer already taken counts as ended.
    bool ended_within(std::chrono::milliseconds limit) {
        return !answer_.valid() || answer_.wait_for(limit) == std::future_status::ready;
    }
    // The answer, or nullopt when the selection has not ended within `limit`.
    std::optional<MarkOffset> answer_within(std::chrono::milliseconds limit) {
        if (!answer_.valid() || !ended_within(limit)) return std::nullopt;
        return answer_.get();
    }

  private:
    std::future<MarkOffset> answer_;
    std::thread thread_;
};

std::string trimmed(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
}

class ManualSelectionWindow : public ::testing::Test {
  protected:
    // One display for every case of the process: the window system stays tied
    // to the display of its first window for the life of the process.
    static void SetUpTestSuite() {
        if (VirtualDisplay::available()) display = std::make_unique<VirtualDisplay>();
    }
    static void TearDownTestSuite() { display.reset(); }

    void SetUp() override {
        if (!display) GTEST_SKIP() << "Xvfb is not installed";
        if (!std::filesystem::exists("/usr/bin/xdotool")) GTEST_SKIP() << "xdotool is missing";
        ASSERT_TRUE(platform::set_environment_variable("DISPLAY", display->name()));
        frame = cv::Mat(480, 640, CV_8UC3, cv::Scalar(200, 200, 200));
        for (const Circle& c : circles)
            cv::circle(frame, {c.x, c.y}, c.r, cv::Scalar(30, 30, 30), -1);

        // The camera view stand-in: a window showing frames until the test ends.
        auto& windows = WindowThread::instance();
        windows.run([&] {
            cv::namedWindow(kCamera, cv::WINDOW_NORMAL | cv::WINDOW_GUI_NORMAL);
            cv::resizeWindow(kCamera, kCameraRect.width, kCameraRect.height);
            cv::imshow(kCamera, fit_frame_keep_aspect(frame, 800, 480));
            cv::moveWindow(kCamera, kCameraRect.x, kCameraRect.y);
            windows.wait_key(10);
        });
        ASSERT_TRUE(wait_until([] { return platform::window_rect(kCamera) == kCameraRect; }))
            << rect_text(kCamera);
        feeder = std::thread([this, &windows] {
            const cv::Mat shown_frame = fit_frame_keep_aspect(frame, 800, 480);
            while (!stop) {
                const bool visible = windows.run([&] {
                    cv::imshow(kCamera, shown_frame);
                    windows.wait_key(1);
                    try {
                        return cv::getWindowProperty(kCamera, cv::WND_PROP_VISIBLE) > 0;
                    } catch (...) {
                        return false;
                    }
                });
                ++frames;
                if (!visible) ++invisible;
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
            }
        });
    }
    void TearDown() override {
        finish();
        stop = true;
        if (feeder.joinable()) feeder.join();
        if (display)
            WindowThread::instance().run([] {
                cv::destroyAllWindows();
                WindowThread::instance().wait_key(1);
            });
    }

    int xdotool(const std::vector<std::string>& args) {
        std::vector<std::string> argv{"/usr/bin/xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        return platform::LaunchedProcess(argv, {}).wait_for(10).value_or(-1);
    }
    void click_screen(int x, int y) {
        EXPECT_EQ(xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"}), 0);
    }
    // A frame pixel as it lies on the screen under the selection window.
    void click_frame(int x, int y) { click_screen(kCameraRect.x + 80 + x, kCameraRect.y + y); }

    // Ends a selection that the test's events did not end: a click on its
    // first candidate, then Escape sent to its window.
    void finish() {
        if (!running || running->ended_within(std::chrono::milliseconds(0))) {
            running.reset();
            return;
        }
        click_frame(circles[0].x, circles[0].y);
        if (!running->ended_within(std::chrono::seconds(5)))
            xdotool({"search", "--name", std::string("^") + SELECTION_WINDOW + "$", "key",
                     "--window", "%1", "Escape"});
        running->ended_within(std::chrono::seconds(5));
        running.reset();
    }

    // Starts a selection and waits for its window over the camera image.
    RunningSelection& select(double px_per_mm, SelectionLimits limits = {}) {
        finish();
        running = std::make_unique<RunningSelection>(frame, circles, px_per_mm, limits);
        EXPECT_TRUE(wait_until([] { return shown(SELECTION_WINDOW); })) << "no selection window";
        EXPECT_TRUE(wait_until([] {
            return platform::window_rect(SELECTION_WINDOW) == kCameraRect;
        })) << "selection at "
            << rect_text(SELECTION_WINDOW);
        const auto away = platform::window_rect(kCamera);
        EXPECT_TRUE(away && away->x < -1000) << "camera window at " << rect_text(kCamera);
        return *running;
    }
    // The title of the window that has the keyboard.
    std::string focused_window() {
        std::string name;
        testing::run_program({"/usr/bin/xdotool", "getwindowfocus", "getwindowname"}, &name);
        return trimmed(name);
    }
    void expect_restored() {
        EXPECT_TRUE(wait_until([] { return !shown(SELECTION_WINDOW); })) << "selection still open";
        EXPECT_TRUE(wait_until([] { return platform::window_rect(kCamera) == kCameraRect; }))
            << "camera window at " << rect_text(kCamera);
        EXPECT_EQ(invisible.load(), 0) << "the camera window looked closed to the view";
    }

    static inline std::unique_ptr<VirtualDisplay> display;
    // 25 px right of and 40 px above the centre, and one further left.
    std::vector<Circle> circles{{345, 200, 20}, {150, 300, 25}};
    cv::Mat frame;
    std::thread feeder;
    std::atomic<bool> stop{false};
    std::atomic<int> frames{0}, invisible{0};
    std::unique_ptr<RunningSelection> running;
};

TEST_F(ManualSelectionWindow, ClicksThatPickNothingAreIgnoredAndAPickAnswersItsOffset) {
    auto& selection = select(10.0);
    click_screen(kCameraRect.x + 40, kCameraRect.y + 240);   // left bar
    click_screen(kCameraRect.x + 760, kCameraRect.y + 240);  // right bar
    click_frame(345 + 25, 200);                              // beyond 1.2 radii (24 px)
    const int before = frames;
    EXPECT_FALSE(selection.ended_within(std::chrono::milliseconds(500)));
    EXPECT_GT(frames - before, 5) << "the camera window stopped showing frames";
    click_frame(345 + 22, 200 + 5);  // within 1.2 radii
    const auto o = selection.answer_within(std::chrono::seconds(5));
    ASSERT_TRUE(o) << "the pick did not end the selection";
    EXPECT_DOUBLE_EQ(o->x, 2.5);
    EXPECT_DOUBLE_EQ(o->y, -4.0);
    expect_restored();
}

// The keys are pressed with the pointer away from every window: they reach
// the selection only because it took the keyboard.
TEST_F(ManualSelectionWindow, EscapeAndQCancelOtherKeysDoNot) {
    for (const char* key : {"Escape", "q", "Q"}) {
        SCOPED_TRACE(key);
        auto& selection = select(0.0);
        EXPECT_EQ(xdotool({"mousemove", "5", "5"}), 0);
        EXPECT_TRUE(wait_until([this] { return focused_window() == SELECTION_WINDOW; }))
            << "the keyboard is with \"" << focused_window() << "\"";
        EXPECT_EQ(xdotool({"key", "x"}), 0);
        EXPECT_FALSE(selection.ended_within(std::chrono::milliseconds(400)));
        EXPECT_EQ(xdotool({"key", key}), 0);
        const auto o = selection.answer_within(std::chrono::seconds(5));
        if (!o) {
            ADD_FAILURE() << "the key did not end the selection";
            continue;
        }
        EXPECT_EQ(o->x, 9999.0);
        EXPECT_EQ(o->y, 9999.0);
        expect_restored();
    }
    // A pick in pixels with a scale of 0.
    auto& selection = select(0.0);
    click_frame(150, 300);
    const auto o = selection.answer_within(std::chrono::seconds(5));
    ASSERT_TRUE(o) << "the pick did not end the selection";
    EXPECT_EQ(o->x, -170.0);
    EXPECT_EQ(o->y, 60.0);
    expect_restored();
}

// Another program's window lies over the camera window; once the selection
// ends the camera window is in front of it again.
TEST_F(ManualSelectionWindow, TheCameraWindowComesBackInFront) {
    constexpr const char* kOther = "Otra aplicacion";
    auto& windows = WindowThread::instance();
    windows.run([&] {
        cv::namedWindow(kOther, cv::WINDOW_NORMAL | cv::WINDOW_GUI_NORMAL);
        cv::resizeWindow(kOther, 300, 200);
        cv::imshow(kOther, cv::Mat(200, 300, CV_8UC3, cv::Scalar(0, 0, 255)));
        cv::moveWindow(kOther, kCameraRect.x + 250, kCameraRect.y + 140);
        windows.wait_key(10);
    });
    // The window under a point in the middle of both, by its title.
    const auto window_at_middle = [this] {
        std::string name;
        testing::run_program({"/usr/bin/xdotool", "mousemove", std::to_string(kCameraRect.x + 400),
                              std::to_string(kCameraRect.y + 240), "getmouselocation", "--shell"},
                             &name);
        const auto at = name.find("WINDOW=");
        if (at == std::string::npos) return std::string();
        std::string title;
        testing::run_program({"/usr/bin/xdotool", "getwindowname", trimmed(name.substr(at + 7))},
                             &title);
        return trimmed(title);
    };
    ASSERT_TRUE(wait_until([&] { return window_at_middle() == kOther; }))
        << "the other window is not in front: " << window_at_middle();

    auto& selection = select(10.0);
    EXPECT_FALSE(selection.ended_within(std::chrono::milliseconds(300)));
    click_frame(345, 200);
    const auto o = selection.answer_within(std::chrono::seconds(5));
    ASSERT_TRUE(o) << "the pick did not end the selection";
    EXPECT_DOUBLE_EQ(o->x, 2.5);
    expect_restored();
    EXPECT_TRUE(wait_until([&] { return window_at_middle() == kCamera; }))
        << "in front: " << window_at_middle();
    windows.run([&] {
        cv::destroyWindow(kOther);
        windows.wait_key(1);
    });
}

// Whatever ends the wait without a pick, the answer is 9999, the window goes
// and does not come back, and the camera window is back in its place.
TEST_F(ManualSelectionWindow, AStopATimeOutOrClosingTheWindowEndTheWaitWith9999) {
    auto stopping = std::make_shared<std::atomic<bool>>(false);
    SelectionLimits stoppable;
    stoppable.stopping = [stopping] { return stopping->load(); };
    SelectionLimits timed;
    timed.timeout_s = 1.5;
    struct Case {
        const char* label;
        SelectionLimits limits;
        std::function<void()> end;
        const char* logged;
    };
    const Case cases[] = {
        {"stop", stoppable, [&] { *stopping = true; },
         "Seleccion manual interrumpida por la parada; se responde 9999."},
        {"time-out", timed, [] {}, "Seleccion manual sin respuesta tras 1.5 s; se responde 9999."},
        {"closed by its frame",
         {},
         [] { EXPECT_TRUE(platform::ask_window_to_close(SELECTION_WINDOW)); },
         "Ventana de seleccion cerrada sin elegir circulo; se responde 9999."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        testing::LogCapture log;
        *stopping = false;
        auto& selection = select(10.0, c.limits);
        EXPECT_FALSE(selection.ended_within(std::chrono::milliseconds(300)))
            << "ended before anything asked it to";
        c.end();
        const auto o = selection.answer_within(std::chrono::seconds(10));
        if (!o) {
            ADD_FAILURE() << "the selection did not end";
            continue;
        }
        EXPECT_EQ(o->x, 9999.0);
        EXPECT_EQ(o->y, 9999.0);
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
        expect_restored();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(shown(SELECTION_WINDOW)) << "the selection window came back";
    }
}

TEST(ManualSelectionNothing, NoFrameOrNoCirclesAnswersAtOnce) {
    const MarkOffset none = _ui_select_circle(cv::Mat(), {{1, 1, 1}}, kCamera, 5.0);
    EXPECT_EQ(none.x, 9999.0);
    const MarkOffset empty = _ui_select_circle(cv::Mat(10, 10, CV_8UC3), {}, kCamera, 5.0);
    EXPECT_EQ(empty.y, 9999.0);
}

}  // namespace
}  // namespace camaralumo
