// The QR reader on rendered sheets: the text, and the corners in the order of
// the code as printed whatever its turn in the picture.
#include "camera/vision/qr_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "sim/camera/scene.h"

namespace camaralumo {
namespace {

sim::SceneSettings sheet_with_code(const std::string& text, double angle_deg) {
    sim::SceneSettings s;
    s.width = 800;
    s.height = 600;
    s.px_per_mm = 6.0;
    s.qr_text = text;
    s.qr_size_mm = 35;
    s.camera_x_mm = 150;
    s.camera_y_mm = 100;
    s.qr_x_mm = 160;  // a little right of and above the image centre
    s.qr_y_mm = 108;
    s.qr_angle_deg = angle_deg;
    return s;
}

class QrReaderTurn : public ::testing::TestWithParam<double> {};

TEST_P(QrReaderTurn, CornersFollowThePrintedCode) {
    const sim::SceneSettings s = sheet_with_code("PIEZA-0815", GetParam());
    const cv::Mat frame = sim::render_scene(s, 0, 0);
    const QrReading r = QrReader().read(frame);
    ASSERT_EQ(r.text, "PIEZA-0815");
    const auto expected = sim::qr_corners_px(s);
    ASSERT_EQ(r.corners.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(r.corners[i].x, expected[i].x, 2.0) << "corner " << i;
        EXPECT_NEAR(r.corners[i].y, expected[i].y, 2.0) << "corner " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Turns, QrReaderTurn,
                         ::testing::Values(0.0, 30.0, 90.0, 180.0, -45.0, 271.0));

TEST(QrReader, GreyAndFourChannelFramesAreReadToo) {
    const cv::Mat bgr = sim::render_scene(sheet_with_code("GRIS", 0), 0, 0);
    cv::Mat grey, bgra;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
    EXPECT_EQ(QrReader().read(grey).text, "GRIS");
    EXPECT_EQ(QrReader().read(bgra).text, "GRIS");
    // A region of a larger frame (rows longer than the region) is read in place.
    const cv::Rect half(0, 0, bgr.cols * 3 / 4, bgr.rows);
    EXPECT_EQ(QrReader().read(bgr(half)).text, "GRIS");
}

TEST(QrReader, AccentedTextComesOutAsUtf8) {
    const std::string text = "Pieza \xC3\x91-12 (ca\xC3\xB1\xC3\xB3n)";  // UTF-8
    EXPECT_EQ(QrReader().read(sim::render_scene(sheet_with_code(text, 0), 0, 0)).text, text);
}

// A camera's frame: blurred, noisy, brighter in the middle, JPEG-compressed,
// the code turned. One reader gave up on such frames where the others did not.
TEST(QrReader, BlurredNoisyCameraFramesAreRead) {
    for (const double angle : {0.0, 20.0, 160.0}) {
        sim::SceneSettings s = sheet_with_code("PIEZA_0815", angle);
        s.px_per_mm = 5;  // modules of 6 px
        s.qr_size_mm = 30;
        s.blur_sigma = 1.5;
        s.noise_sigma = 12;
        s.light_falloff = 0.4;
        s.paper_grain = 6;
        std::vector<uchar> jpeg;
        cv::imencode(".jpg", sim::render_scene(s, 0, 7), jpeg);
        EXPECT_EQ(QrReader().read(cv::imdecode(jpeg, cv::IMREAD_COLOR)).text, "PIEZA_0815")
            << "turned " << angle;
    }
}

TEST(QrReader, FrameWithoutACodeGivesNothing) {
    sim::SceneSettings s = sheet_with_code("", 0);
    const QrReading r = QrReader().read(sim::render_scene(s, 0, 0));
    EXPECT_TRUE(r.text.empty());
    EXPECT_TRUE(r.corners.empty());
}

TEST(QrReader, ImagesItCannotReadAreRejectedClearly) {
    const cv::Mat bad[] = {cv::Mat(), cv::Mat(10, 10, CV_16UC3, cv::Scalar::all(0)),
                           cv::Mat(10, 10, CV_32FC1, cv::Scalar::all(0)),
                           cv::Mat(10, 10, CV_8UC2, cv::Scalar::all(0))};
    for (const cv::Mat& m : bad)
        EXPECT_THROW(QrReader().read(m), std::invalid_argument) << m.type();
    const cv::Mat grey(10, 10, CV_8UC1, cv::Scalar::all(0));
    for (const int pass : {-1, QrReader::kPasses})
        EXPECT_THROW(QrReader().read_pass(grey, pass), std::invalid_argument) << pass;
}

}  // namespace
}  // namespace camaralumo
