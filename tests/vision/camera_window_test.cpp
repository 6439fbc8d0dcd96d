#include "vision/camera_window.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <opencv2/highgui.hpp>
#include <optional>
#include <string>

#include "platform/window_helpers.h"
#include "support/child_process.h"

namespace camaralumo {
namespace {

using camaralumo::testing::ChildProcess;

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

bool have_xvfb() {
    const char* path = ::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        if (std::filesystem::exists(std::filesystem::path(dirs.substr(start, end - start)) /
                                    "Xvfb"))
            return true;
        start = end + 1;
    }
    return false;
}

// An OpenCV window on a private virtual display, which has no window manager:
// the helpers find windows among the root's children and their requests go
// unanswered, which must stay silent.
TEST(CameraWindowOnVirtualDisplay, FindsTheWindowByItsExactTitle) {
    if (!have_xvfb()) GTEST_SKIP() << "Xvfb is not installed";
    ChildProcess xvfb(
        {"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"});
    const std::optional<std::string> display = xvfb.read_line();
    ASSERT_TRUE(display.has_value()) << "Xvfb gave no display number";
    ::setenv("DISPLAY", (":" + *display).c_str(), 1);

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
    EXPECT_TRUE(platform::make_window_fixed_size(kTitle));
    EXPECT_TRUE(platform::make_window_topmost(kTitle));
    EXPECT_NO_THROW(set_window_topmost(kTitle));
    EXPECT_NO_THROW(disable_window_resize(kTitle));
    EXPECT_NO_THROW(disable_window_resize("Selecciona circulo"));
    cv::destroyAllWindows();
    cv::waitKey(1);
}

}  // namespace
}  // namespace camaralumo
