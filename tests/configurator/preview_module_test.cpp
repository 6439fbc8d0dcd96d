// The preview module as CamaraLumoConfig loads it: this program links no
// OpenCV, so every frame, drawing and picture below comes from the module.
#include "configurator/preview_module.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "tests/configurator/gst_test_pipeline.h"

namespace camaralumo {
namespace {

TEST(PreviewModule, LoadsOnceAndPreviewsDrawsFitsAndWrites) {
    const auto parts = load_preview_module(PREVIEW_MODULE_PATH);
    ASSERT_NE(parts, nullptr);
    EXPECT_EQ(load_preview_module(PREVIEW_MODULE_PATH), parts) << "loaded once";

    std::random_device random;
    const std::string id = std::to_string(random());
    const std::string lease = "Local\\CamaraLumoModuleTest_" + id;
    auto worker = parts->make_worker(testing::gst_test_pipeline_config(), HoughSettings{},
                                     QualitySettings{}, lease);
    worker->set_live_parameters(HoughSettings{}, QualitySettings{}, OverlaySettings{}, true);
    worker->start();
    PreviewState s;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        s = worker->snapshot();
        if (!s.display_frame.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(s.display_frame.empty()) << s.status << " / " << s.error;
    EXPECT_EQ(s.raw_frame.width, 320);
    EXPECT_EQ(s.raw_frame.height, 240);
    EXPECT_EQ(s.raw_frame.channels, 3);
    EXPECT_GE(s.raw_frame.stride, 320u * 3);
    EXPECT_EQ(s.info.text("backend"), "gst");

    // Letterboxed into a square: the picture keeps its 4:3 shape inside.
    const PreviewImage fitted = parts->fit_for_display(s.display_frame, 160, 160);
    EXPECT_EQ(fitted.width, 160);
    EXPECT_EQ(fitted.height, 160);
    EXPECT_EQ(fitted.channels, 3);
    ASSERT_FALSE(fitted.empty());
    const unsigned char* corner = fitted.data;
    EXPECT_EQ(corner[0] + corner[1] + corner[2], 0) << "black band above the picture";

    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("preview_module_test_" + id + ".png");
    ASSERT_TRUE(parts->write_image(s.raw_frame, file));
    std::ifstream in(file, std::ios::binary);
    std::string head(8, '\0');
    in.read(head.data(), 8);
    EXPECT_EQ(head, std::string("\x89PNG\r\n\x1a\n", 8));
    std::filesystem::remove(file);
    EXPECT_FALSE(parts->write_image(s.raw_frame, file.parent_path() / "no" / "such" / "x.png"));

    worker->request_stop();
    EXPECT_TRUE(worker->wait_for_end(PreviewWorker::kStopWaitSeconds));
}

}  // namespace
}  // namespace camaralumo
