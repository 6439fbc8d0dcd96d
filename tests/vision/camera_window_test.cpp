#include "camera/vision/camera_window.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <opencv2/highgui.hpp>
#include <optional>
#include <string>

#include "camera/platform/window_helpers.h"
#include "tests/support/virtual_display.h"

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

// An OpenCV window on a private virtual display, which has no window manager:
// the helpers find windows among the root's children and their requests go
// unanswered, which must stay silent.
TEST(CameraWindowOnVirtualDisplay, FindsTheWindowByItsExactTitle) {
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
