// CaptureInfo, the two free operations and PrimedCapture.
#include "camera/capture/capture_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/videoio.hpp>

#include "camera/capture/primed_capture.h"
#include "tests/capture/fake_source.h"

namespace camaralumo {
namespace {

using testing::FakeSource;
using testing::FakeState;
using testing::solid_frame;

const double kNaN = std::nan("");

TEST(CaptureInfo, KeepsFirstInsertionOrderAndReplacesInPlace) {
    CaptureInfo info;
    info.set("backend", std::string("gst"));
    info.set("fps", 30.0);
    info.set("frames", 3LL);
    info.set("backend", std::string("dshow"));
    ASSERT_EQ(info.size(), 3u);
    EXPECT_EQ(info.entries()[0].first, "backend");
    EXPECT_EQ(info.text("backend"), "dshow");
    EXPECT_EQ(info.entries()[2].first, "frames");
    info.erase("fps");
    EXPECT_FALSE(info.contains("fps"));
    EXPECT_EQ(info.text("missing"), "");
}

TEST(CaptureInfo, ValueTexts) {
    struct Case {
        InfoValue value;
        const char* text;
    };
    const Case cases[] = {{30.0, "30.0"},
                          {12.35, "12.35"},
                          {0.0001, "0.0001"},
                          {0.00001, "1e-05"},
                          {1e16, "1e+16"},
                          {1234.5e10, "12345000000000.0"},
                          {-2.5, "-2.5"},
                          {0.0, "0.0"},
                          {7LL, "7"},
                          {std::string("x"), "x"},
                          {std::monostate{}, "None"},
                          {kNaN, "nan"}};
    for (const Case& c : cases) EXPECT_EQ(info_value_text(c.value), c.text);
    EXPECT_DOUBLE_EQ(round_to(29.996, 2), 30.0);
    EXPECT_DOUBLE_EQ(round_to(0.123456, 4), 0.1235);
}

TEST(ApplyCaptureControls, UsesTheSourcesOwnControlsWhenOffered) {
    auto state = std::make_shared<FakeState>();
    state->own_controls = ControlFlags{true, false};
    state->accepted_sets = {{cv::CAP_PROP_EXPOSURE, 0}, {cv::CAP_PROP_GAIN, 0}};
    FakeSource source(state);
    ControlFlags flags = apply_capture_controls(source, 5.0, 2.0);
    EXPECT_TRUE(flags.exposure);
    EXPECT_FALSE(flags.gain);
    EXPECT_EQ(state->accepted_sets[cv::CAP_PROP_EXPOSURE], 0.0) << "set() must not be used";
}

TEST(ApplyCaptureControls, FallsBackToSetWithTheValuesUnchanged) {
    auto state = std::make_shared<FakeState>();
    state->accepted_sets = {{cv::CAP_PROP_EXPOSURE, 0}};
    FakeSource source(state);
    ControlFlags flags = apply_capture_controls(source, 12.5, 3.0);
    EXPECT_TRUE(flags.exposure);
    EXPECT_EQ(state->accepted_sets[cv::CAP_PROP_EXPOSURE], 12.5) << "milliseconds, unchanged";
    EXPECT_FALSE(flags.gain) << "the source refused the gain";

    state->accepted_sets = {{cv::CAP_PROP_EXPOSURE, 0}, {cv::CAP_PROP_GAIN, 0}};
    ControlFlags automatic = apply_capture_controls(source, kNaN, kNaN);
    EXPECT_FALSE(automatic.exposure);
    EXPECT_FALSE(automatic.gain);
    EXPECT_EQ(state->accepted_sets[cv::CAP_PROP_EXPOSURE], 0.0) << "NaN sets nothing";
}

TEST(CaptureInfoFallback, BuildsBackendResolutionAndFpsWhenInfoFails) {
    auto state = std::make_shared<FakeState>();
    state->info_throws = true;
    state->properties = {{cv::CAP_PROP_FRAME_WIDTH, 1280.7},
                         {cv::CAP_PROP_FRAME_HEIGHT, 1024.2},
                         {cv::CAP_PROP_FPS, 29.97}};
    FakeSource named(state, "gst");
    CaptureInfo info = capture_info(named);
    ASSERT_EQ(info.size(), 3u);
    EXPECT_EQ(info.text("backend"), "gst");
    EXPECT_EQ(info.text("resolution"), "1280x1024");
    EXPECT_EQ(info.text("fps"), "29.97");

    FakeSource unnamed(state, "");
    EXPECT_EQ(capture_info(unnamed).text("backend"), "desconocido");
}

TEST(PrimedCapture, GivesTheFirstFrameOnceThenReadsThrough) {
    auto state = std::make_shared<FakeState>();
    state->push(solid_frame(4, 3, 200));
    PrimedCapture primed(std::make_unique<FakeSource>(state, "leuze_tcp"), solid_frame(4, 3, 10));
    EXPECT_EQ(primed.backend_name(), "leuze_tcp");
    FrameRead first = primed.read();
    ASSERT_TRUE(first.ok);
    EXPECT_EQ(first.frame.at<cv::Vec3b>(0, 0)[0], 10);
    EXPECT_EQ(state->reads, 0) << "the stored frame needs no read";
    FrameRead second = primed.read();
    ASSERT_TRUE(second.ok);
    EXPECT_EQ(second.frame.at<cv::Vec3b>(0, 0)[0], 200);
    EXPECT_FALSE(primed.read().ok);
}

TEST(PrimedCapture, ReleaseDropsAnUnreadFrameAndReleasesTheInnerSource) {
    auto state = std::make_shared<FakeState>();
    PrimedCapture primed(std::make_unique<FakeSource>(state, ""), solid_frame(2, 2));
    EXPECT_EQ(primed.backend_name(), "desconocido");
    primed.release();
    EXPECT_EQ(state->releases, 1);
    EXPECT_FALSE(primed.read().ok) << "a released wrapper must not hand out the stored frame";
}

}  // namespace
}  // namespace camaralumo
