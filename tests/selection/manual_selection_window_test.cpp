// The manual selection window on a private virtual display, with a camera
// window that goes on showing frames meanwhile; the operator's clicks and keys
// are real pointer and key events (xdotool).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "camera/platform/environment.h"
#include "camera/platform/process_launch.h"
#include "camera/platform/top_level_windows.h"
#include "camera/platform/window_helpers.h"
#include "runtime/selection/circle_pick.h"
#include "runtime/selection/manual_selection.h"
#include "runtime/view/window_thread.h"
#include "tests/support/virtual_display.h"

namespace camaralumo {
namespace {

using testing::VirtualDisplay;

constexpr const char* kCamera = "Arvent Camara";
// The camera window's picture: 800 x 480 at (40, 50); a 640 x 480 frame sits
// in it between bars 80 px wide.
const platform::ScreenRect kCameraRect{40, 50, 800, 480};

bool eventually(const std::function<bool()>& condition, double seconds = 5.0) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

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
        ASSERT_TRUE(eventually([] { return platform::window_rect(kCamera) == kCameraRect; }))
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

    // A selection that the test's events did not end is ended with a click on
    // the first candidate, so that a failing case cannot hang.
    void end_if_open(std::future<MarkOffset>& answer) {
        if (answer.valid() &&
            answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            click_frame(circles[0].x, circles[0].y);
            answer.wait_for(std::chrono::seconds(5));
        }
    }

    std::future<MarkOffset> select(double px_per_mm) {
        auto answer = std::async(std::launch::async, [this, px_per_mm] {
            return _ui_select_circle(frame, circles, kCamera, px_per_mm);
        });
        EXPECT_TRUE(eventually([] { return shown(SELECTION_WINDOW); })) << "no selection window";
        EXPECT_TRUE(eventually([] {
            return platform::window_rect(SELECTION_WINDOW) == kCameraRect;
        })) << "selection at "
            << rect_text(SELECTION_WINDOW);
        const auto away = platform::window_rect(kCamera);
        EXPECT_TRUE(away && away->x < -1000) << "camera window at " << rect_text(kCamera);
        return answer;
    }
    void expect_restored() {
        EXPECT_TRUE(eventually([] { return !shown(SELECTION_WINDOW); })) << "selection still open";
        EXPECT_TRUE(eventually([] { return platform::window_rect(kCamera) == kCameraRect; }))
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
};

TEST_F(ManualSelectionWindow, ClicksThatPickNothingAreIgnoredAndAPickAnswersItsOffset) {
    auto answer = select(10.0);
    click_screen(kCameraRect.x + 40, kCameraRect.y + 240);   // left bar
    click_screen(kCameraRect.x + 760, kCameraRect.y + 240);  // right bar
    click_frame(345 + 25, 200);                              // beyond 1.2 radii (24 px)
    const int before = frames;
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    EXPECT_GT(frames - before, 5) << "the camera window stopped showing frames";
    click_frame(345 + 22, 200 + 5);  // within 1.2 radii
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const MarkOffset o = answer.get();
    EXPECT_DOUBLE_EQ(o.x, 2.5);
    EXPECT_DOUBLE_EQ(o.y, -4.0);
    expect_restored();
}

TEST_F(ManualSelectionWindow, EscapeAndQCancelOtherKeysDoNot) {
    for (const char* key : {"Escape", "q", "Q"}) {
        SCOPED_TRACE(key);
        auto answer = select(0.0);
        click_screen(kCameraRect.x + 400, kCameraRect.y + 450);  // focus, on no candidate
        EXPECT_EQ(xdotool({"key", "x"}), 0);
        EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(400)), std::future_status::timeout);
        EXPECT_EQ(xdotool({"key", key}), 0);
        if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << "the key did not end the selection";
            end_if_open(answer);
            continue;
        }
        const MarkOffset o = answer.get();
        EXPECT_EQ(o.x, 9999.0);
        EXPECT_EQ(o.y, 9999.0);
        expect_restored();
    }
    // A pick in pixels with a scale of 0.
    auto answer = select(0.0);
    click_frame(150, 300);
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const MarkOffset o = answer.get();
    EXPECT_EQ(o.x, -170.0);
    EXPECT_EQ(o.y, 60.0);
    expect_restored();
}

TEST(ManualSelectionNothing, NoFrameOrNoCirclesAnswersAtOnce) {
    const MarkOffset none = _ui_select_circle(cv::Mat(), {{1, 1, 1}}, kCamera, 5.0);
    EXPECT_EQ(none.x, 9999.0);
    const MarkOffset empty = _ui_select_circle(cv::Mat(10, 10, CV_8UC3), {}, kCamera, 5.0);
    EXPECT_EQ(empty.y, 9999.0);
}

}  // namespace
}  // namespace camaralumo
