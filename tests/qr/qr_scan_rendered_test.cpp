// The scanner with the real QR reader on sheets of the simulated camera: the
// centre, the offset and the angle of codes placed and turned on the sheet.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "runtime/qr/qr_scan.h"
#include "sim/camera/scene.h"
#include "tests/support/temp_dir.h"

namespace camaralumo {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

class QrScanRendered : public ::testing::TestWithParam<double> {};

TEST_P(QrScanRendered, CentreOffsetAndAngleOfATurnedCode) {
    sim::SceneSettings s;
    s.width = 1280;
    s.height = 1024;
    s.px_per_mm = 6.0;
    s.camera_x_mm = 150;
    s.camera_y_mm = 100;
    s.qr_text = "TRABAJO_2024-07";
    s.qr_size_mm = 40;
    s.qr_x_mm = 170;  // 20 mm right of and 12 mm above the image centre
    s.qr_y_mm = 112;
    s.qr_angle_deg = GetParam();
    s.noise_sigma = 4;
    const cv::Mat frame = sim::render_scene(s, 0, 1);

    TempDir dir;
    RuntimeConfig config;
    config.set("rel_pix_mm", 6.0);
    QrScanner scanner(dir.path(), [&] { return std::make_shared<const RuntimeConfig>(config); });
    write_file(dir / QR_REQUEST_FILE, R"({"action": "scan", "token": "r"})");
    scanner._process_qr_frame(frame);

    const auto r = nlohmann::json::parse(read_file(dir / QR_RESULT_FILE));
    ASSERT_EQ(r["state"], "detected") << r.dump();
    EXPECT_EQ(r["payload"], "TRABAJO_2024-07");
    const cv::Point2d centre = sim::machine_to_pixel(s, s.qr_x_mm, s.qr_y_mm);
    EXPECT_NEAR(r["center_px"][0].get<double>(), centre.x, 1.0);
    EXPECT_NEAR(r["center_px"][1].get<double>(), centre.y, 1.0);
    EXPECT_NEAR(r["offset_mm"][0].get<double>(), 20.0, 1.0 / 6);
    EXPECT_NEAR(r["offset_mm"][1].get<double>(), 12.0, 1.0 / 6);
    double angle = r["angle_degrees"].get<double>();
    double want = std::remainder(GetParam(), 360.0);
    EXPECT_NEAR(std::remainder(angle - want, 360.0), 0.0, 1.0) << "angle " << angle;
}

INSTANTIATE_TEST_SUITE_P(Turns, QrScanRendered, ::testing::Values(0.0, 30.0, 90.0, 180.0, -60.0));

}  // namespace
}  // namespace camaralumo
