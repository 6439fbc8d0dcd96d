// open_capture with the IC4 backend first: the camera through the process's SDK
// (the substitute library, named by the test program's main), and the fall-back
// to the network camera when the SDK finds no camera.
#include <gtest/gtest.h>

#include <opencv2/videoio.hpp>

#include "camera/capture/ic4_runtime.h"
#include "camera/capture/open_capture.h"
#include "camera/vision/circle_detection.h"
#include "tests/capture/sim_fixture.h"
#include "tests/ic4/substitute_sdk.h"
#include "tests/support/log_capture.h"

namespace camaralumo {
namespace {

using nlohmann::json;
using testing::camera;
using testing::SubstituteSdk;

// The process's SDK stays initialised once it was; the substitute is told so.
void use_for_process(SubstituteSdk& sdk, const json& file) {
    sdk.use(file, ic4_sdk().initialized());
}

TEST(Ic4OpenCapture, OpensTheCameraThroughTheProcessSdk) {
    SubstituteSdk sdk;
    use_for_process(sdk, {{"devices", json::array({camera("DFK 33GX264", "AB12")})}});
    testing::LogCapture log;
    RuntimeConfig config;
    config.set("backend", std::string("ic4"));
    config.set("fallback_backends", std::string("leuze_tcp"));
    config.set("width", 320LL);
    config.set("height", 240LL);
    auto source = open_capture(config);
    EXPECT_EQ(source->backend_name(), "ic4");
    EXPECT_EQ(capture_info(*source).text("serial"), "AB12");
    const FrameRead first = source->read();
    ASSERT_TRUE(first.ok);
    EXPECT_EQ(first.frame.size(), cv::Size(320, 240));
    EXPECT_TRUE(source->read().ok);
    EXPECT_NE(log.text().find("Camara abierta con backend ic4."), std::string::npos);
    source->release();
    EXPECT_EQ(sdk.outstanding_objects(), 0);
    EXPECT_EQ(sdk.outstanding_buffers(), 0);
}

TEST(Ic4OpenCapture, TheSheetIsSeenAndItsMarkDetectedThroughAGreyCamera) {
    SubstituteSdk sdk;
    // The camera over a 5 mm mark at 4 px/mm: a disc of radius 10 px in the middle.
    use_for_process(
        sdk, {{"devices",
               json::array({camera("DMK 33GX264", "M1",
                                   {{"pixel_format", "Mono8"},
                                    {"scene",
                                     {{"camera_x_mm", 150.0},
                                      {"camera_y_mm", 100.0},
                                      {"px_per_mm", 4.0},
                                      {"noise_sigma", 3.0},
                                      {"marks", json::array({json::array({150, 100, 5})})}}}})})}});
    RuntimeConfig config;
    config.set("backend", std::string("ic4"));
    auto source = open_capture(config);
    const FrameRead got = source->read();
    ASSERT_TRUE(got.ok);
    ASSERT_EQ(got.frame.size(), cv::Size(720, 540));
    const DetectionResult found = detect_circles(got.frame, HoughSettings{}, QualitySettings{});
    ASSERT_EQ(found.circles.size(), 1u);
    EXPECT_NEAR(found.circles[0].x, 360, 2);
    EXPECT_NEAR(found.circles[0].y, 270, 2);
    EXPECT_NEAR(found.circles[0].r, 10, 2);
    source->release();
}

TEST(Ic4OpenCapture, FallsBackToTheNetworkCameraWhenNoCameraIsFound) {
    SubstituteSdk sdk;
    use_for_process(sdk, {{"interfaces", json::array({"GigEVision"})}, {"devices", json::array()}});
    sim::SimCamera network(testing::small_sim_options(30));
    testing::LogCapture log;
    RuntimeConfig config = testing::leuze_config(network);
    config.set("backend", std::string("ic4"));
    config.set("fallback_backends", std::string("leuze_tcp"));
    auto source = open_capture(config);
    EXPECT_EQ(source->backend_name(), "leuze_tcp");
    EXPECT_TRUE(source->read().ok);
    EXPECT_NE(log.text().find("Camara abierta con leuze_tcp tras fallar: ic4: IC4: no se han "
                              "encontrado camaras. Interfaces GenTL: GigEVision."),
              std::string::npos)
        << log.text();
    source->release();
}

TEST(Ic4OpenCapture, EveryFailureIsListedWhenNothingOpens) {
    SubstituteSdk sdk;
    use_for_process(sdk, {{"devices", json::array({camera("DFK", "AB12")})}});
    RuntimeConfig config;
    config.set("backend", std::string("ic4"));
    config.set("device_serial", std::string("ZZ"));
    config.set("fallback_backends", std::string("nada"));
    try {
        open_capture(config);
        FAIL() << "opened";
    } catch (const CaptureError& e) {
        EXPECT_STREQ(e.what(),
                     "No se pudo abrir ninguna fuente de video. ic4: IC4: no existe una camara "
                     "con serie 'zz' | nada: Backend no soportado: 'nada'");
    }
    EXPECT_EQ(sdk.outstanding_objects(), 0);
}

}  // namespace
}  // namespace camaralumo
