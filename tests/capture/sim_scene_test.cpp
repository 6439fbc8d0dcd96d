// The simulated camera's picture: marks where the millimetres put them, a QR
// code that reads back, and a frame stamp that survives JPEG.
#define ZX_USE_UTF8 1  // text() as UTF-8
#include <ZXing/ReadBarcode.h>
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "sim/camera/scene.h"

namespace camaralumo {
namespace {

bool dark(const cv::Mat& image, cv::Point2d p) {
    cv::Vec3b px = image.at<cv::Vec3b>(static_cast<int>(p.y), static_cast<int>(p.x));
    return px[0] < 80 && px[1] < 80 && px[2] < 80;
}

TEST(SimScene, MarksFollowTheCameraPosition) {
    sim::SceneSettings s;
    s.marks = {{50, 40, 6}};
    s.camera_x_mm = 50;
    s.camera_y_mm = 40;
    cv::Mat centred = sim::render_scene(s, 0, 0);
    EXPECT_TRUE(dark(centred, {320, 240})) << "the mark lies under the image centre";
    EXPECT_FALSE(dark(centred, {320 + 4 * 4, 240})) << "4 mm to the side is paper (radius 3 mm)";

    s.camera_x_mm = 40;  // camera 10 mm to the left: the mark appears 40 px right
    s.camera_y_mm = 45;  // camera 5 mm up (y grows upwards): the mark appears 20 px lower
    cv::Mat moved = sim::render_scene(s, 0, 0);
    cv::Point2d p = sim::machine_to_pixel(s, 50, 40);
    EXPECT_DOUBLE_EQ(p.x, 360);
    EXPECT_DOUBLE_EQ(p.y, 260);
    EXPECT_TRUE(dark(moved, p));
    EXPECT_FALSE(dark(moved, {320, 240}));
}

TEST(SimScene, UnevenLightDarkensTheCornersAndGrainIsTheSameEveryFrame) {
    sim::SceneSettings s;
    s.camera_x_mm = 150;  // blank paper fills the picture
    s.camera_y_mm = 100;
    s.marks.clear();
    s.light_falloff = 0.4;
    s.paper_grain = 6;
    const cv::Mat first = sim::render_scene(s, 0, 1);
    const cv::Mat second = sim::render_scene(s, 0, 2);
    EXPECT_EQ(cv::norm(first, second, cv::NORM_L1), 0) << "without noise, frames are equal";
    const double centre = cv::mean(first(cv::Rect(300, 220, 40, 40)))[0];
    const double corner = cv::mean(first(cv::Rect(0, 440, 40, 40)))[0];
    EXPECT_LT(corner, centre * 0.75);
    cv::Mat grey;
    cv::cvtColor(first(cv::Rect(300, 220, 40, 40)), grey, cv::COLOR_BGR2GRAY);
    cv::Scalar mean, spread;
    cv::meanStdDev(grey, mean, spread);
    EXPECT_GT(spread[0], 1.0) << "textured, not flat";
}

TEST(SimScene, QrCodeReadsBack) {
    sim::SceneSettings s;
    s.qr_text = "JOB-4711";
    s.camera_x_mm = s.qr_x_mm;
    s.camera_y_mm = s.qr_y_mm;
    s.blur_sigma = 0.8;
    s.noise_sigma = 3;
    cv::Mat grey;
    cv::cvtColor(sim::render_scene(s, 0, 1), grey, cv::COLOR_BGR2GRAY);
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    auto result = ZXing::ReadBarcode(
        ZXing::ImageView(grey.data, grey.cols, grey.rows, ZXing::ImageFormat::Lum), hints);
    ASSERT_TRUE(result.isValid());
    EXPECT_EQ(result.text(), "JOB-4711");
}

TEST(SimScene, StampSurvivesJpegAndIsAbsentWhenOff) {
    sim::SceneSettings s;
    s.stamp = true;
    s.noise_sigma = 4;
    for (unsigned value : {0u, 1u, 31u, 40000u, 65535u}) {
        std::vector<uchar> jpeg;
        cv::imencode(".jpg", sim::render_scene(s, value, value), jpeg,
                     {cv::IMWRITE_JPEG_QUALITY, 60});
        EXPECT_EQ(sim::read_stamp(cv::imdecode(jpeg, cv::IMREAD_COLOR)), static_cast<int>(value));
    }
    s.stamp = false;
    EXPECT_EQ(sim::read_stamp(sim::render_scene(s, 5, 0)), -1);
}

}  // namespace
}  // namespace camaralumo
