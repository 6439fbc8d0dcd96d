// IC4Capture through the really loaded substitute SDK: choosing the camera,
// the settings written at opening and live, frames, rate, buffers and release.
#include "camera/capture/ic4_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "sim/camera/scene.h"
#include "tests/ic4/substitute_sdk.h"
#include "tests/support/log_capture.h"

namespace camaralumo {
namespace {

using nlohmann::json;
using testing::camera;
using testing::SubstituteSdk;

class Ic4CaptureTest : public ::testing::Test {
  protected:
    void use(const json& file) {
        sdk_.use(file);
        lib_ = sdk_.fresh_library();
    }
    void use_cameras(const std::vector<json>& cameras) { use({{"devices", cameras}}); }
    std::unique_ptr<IC4Capture> open(const RuntimeConfig& config) {
        return std::make_unique<IC4Capture>(config, *lib_);
    }
    std::string opening_error(const RuntimeConfig& config) {
        try {
            open(config);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "opened";
    }

    SubstituteSdk sdk_;
    std::unique_ptr<ic4::Library> lib_;
};

RuntimeConfig config_with(std::initializer_list<std::pair<const char*, ConfigValue>> entries) {
    RuntimeConfig c;
    for (const auto& [key, value] : entries) c.set(key, value);
    return c;
}

TEST_F(Ic4CaptureTest, ChoosesTheCameraBySerialThenNameThenIndex) {
    use_cameras({camera("DMK 37BUX", "XY99", {{"user_id", "lateral"}}),
                 camera("Cam", "ab12", {{"user_id", "superior DFK"}}),
                 camera("DFK 33GX264", "CD34")});
    struct Case {
        const char* name;
        RuntimeConfig config;
        std::string serial;  // of the camera opened; empty: opening fails with `error`
        std::string error;
    };
    const Case cases[] = {
        {"serial with blanks and in other case",
         config_with({{"device_serial", std::string(" AB12 ")}}), "ab12", ""},
        {"serial wins over name and index",
         config_with({{"device_serial", std::string("cd34")},
                      {"device_name", std::string("37bux")},
                      {"device_index", 0LL}}),
         "CD34", ""},
        {"a serial nobody has fails although name and index would match",
         config_with({{"device_serial", std::string(" ZZ00 ")},
                      {"device_name", std::string("dmk")},
                      {"device_index", 1LL}}),
         "", "IC4: no existe una camara con serie 'zz00'"},
        {"name in any case, found in the user id of the first that has it",
         config_with({{"device_name", std::string(" dfk ")}}), "ab12", ""},
        {"name over model, unique name and user id joined",
         config_with({{"device_name", std::string("37bux xy99 lat")}}), "XY99", ""},
        {"a name nobody has fails", config_with({{"device_name", std::string("Basler")}}), "",
         "IC4: no existe una camara que contenga 'basler'"},
        {"index", config_with({{"device_index", 2LL}}), "CD34", ""},
        {"index beyond the list opens the first camera", config_with({{"device_index", 5LL}}),
         "XY99", ""},
        {"negative index is the first camera", config_with({{"device_index", -3LL}}), "XY99", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.serial.empty()) {
            EXPECT_EQ(opening_error(c.config), c.error);
        } else {
            auto capture = open(c.config);
            EXPECT_EQ(capture->info().text("serial"), c.serial);
        }
        EXPECT_EQ(sdk_.outstanding_objects(), 0) << "objects not given back";
    }
}

TEST_F(Ic4CaptureTest, NoCameraGivesTheNoDevicesMessage) {
    use({{"interfaces", json::array({"GigEVision"})}, {"devices", json::array()}});
    const std::string error = opening_error({});
    EXPECT_EQ(error.rfind("IC4: no se han encontrado camaras. Interfaces GenTL: GigEVision.", 0),
              0u)
        << error;
}

TEST_F(Ic4CaptureTest, AutomaticModeValuesAreTriedInOrderWithTheirTypes) {
    struct Case {
        const char* name;
        json accepts;
        std::vector<std::string> on;   // writes to switch on
        std::vector<std::string> off;  // writes to switch off
    };
    const Case cases[] = {
        {"texts", {"Continuous", "Off"}, {"string:Continuous ok"}, {"string:Off ok"}},
        {"flags",
         {true, false},
         {"string:Continuous refused", "string:On refused", "bool:true ok"},
         {"string:Off refused", "bool:false ok"}},
        {"whole numbers only",
         {1, 0},
         {"string:Continuous refused", "string:On refused", "bool:true refused", "int:1 ok"},
         {"string:Off refused", "bool:false refused", "int:0 ok"}},
        {"On as text",
         {"On", "Off"},
         {"string:Continuous refused", "string:On ok"},
         {"string:Off ok"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        use_cameras({camera("DFK", "A1",
                            {{"properties",
                              {{"ExposureAuto", {{"accepts", c.accepts}}},
                               {"GainAuto", {{"accepts", c.accepts}}}}}})});
        // Opening with automatic exposure and gain switches both on.
        auto capture = open({});
        EXPECT_EQ(sdk_.writes_of("ExposureAuto"), c.on);
        EXPECT_EQ(sdk_.writes_of("GainAuto"), c.on);
        // Live controls switch them off before writing the values.
        const size_t exposure_before = sdk_.writes_of("ExposureAuto").size();
        const size_t gain_before = sdk_.writes_of("GainAuto").size();
        const std::optional<ControlFlags> flags = capture->apply_controls(2.0, 3.5);
        ASSERT_TRUE(flags);
        EXPECT_TRUE(flags->exposure);
        EXPECT_TRUE(flags->gain);
        const auto tail = [](std::vector<std::string> all, size_t from) {
            return std::vector<std::string>(all.begin() + static_cast<long>(from), all.end());
        };
        EXPECT_EQ(tail(sdk_.writes_of("ExposureAuto"), exposure_before), c.off);
        EXPECT_EQ(tail(sdk_.writes_of("GainAuto"), gain_before), c.off);
        EXPECT_DOUBLE_EQ(capture->get(cv::CAP_PROP_EXPOSURE), 2.0);
        EXPECT_DOUBLE_EQ(capture->get(cv::CAP_PROP_GAIN), 3.5);
    }
}

TEST_F(Ic4CaptureTest, WithoutAutomaticModeOpeningWritesTheExposureButLiveControlsDoNot) {
    use_cameras({camera("DFK", "A1",
                        {{"properties", {{"ExposureAuto", nullptr}, {"GainAuto", nullptr}}}})});
    auto capture = open(config_with({{"exposure_ms", 5.0}, {"gain_db", 2.0}}));
    EXPECT_DOUBLE_EQ(capture->get(cv::CAP_PROP_EXPOSURE), 5.0);
    EXPECT_DOUBLE_EQ(capture->get(cv::CAP_PROP_GAIN), 2.0);

    const std::optional<ControlFlags> flags = capture->apply_controls(7.0, 9.0);
    ASSERT_TRUE(flags);
    EXPECT_FALSE(flags->exposure);
    EXPECT_FALSE(flags->gain);
    EXPECT_DOUBLE_EQ(capture->get(cv::CAP_PROP_EXPOSURE), 5.0);
    EXPECT_DOUBLE_EQ(capture->get(cv::CAP_PROP_GAIN), 2.0);
    // Back to automatic: there is nothing to switch on.
    const ControlFlags automatic = *capture->apply_controls(std::nan(""), std::nan(""));
    EXPECT_FALSE(automatic.exposure);
    EXPECT_FALSE(automatic.gain);
}

TEST_F(Ic4CaptureTest, ExposureIsWrittenInMicrosecondsAtLeastOne) {
    use_cameras({camera("DFK", "A1")});
    auto capture = open(config_with({{"exposure_ms", 0.0004}}));
    EXPECT_EQ(sdk_.writes_of("ExposureTime"), std::vector<std::string>{"double:1.0 ok"});
    EXPECT_DOUBLE_EQ(capture->get(cv::CAP_PROP_EXPOSURE), 0.001);

    struct Case {
        double ms;
        double written_us;
    } const cases[] = {{0.5, 500.0}, {10.0, 10000.0}, {0.0, 1.0}, {-4.0, 1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ms);
        EXPECT_TRUE(capture->set(cv::CAP_PROP_EXPOSURE, c.ms));
        EXPECT_DOUBLE_EQ(capture->get(cv::CAP_PROP_EXPOSURE), c.written_us / 1000.0);
    }
    // set() leaves the automatic mode alone; other identifiers are refused.
    const size_t auto_writes = sdk_.writes_of("ExposureAuto").size();
    EXPECT_TRUE(capture->set(cv::CAP_PROP_GAIN, 4.5));
    EXPECT_DOUBLE_EQ(capture->get(cv::CAP_PROP_GAIN), 4.5);
    EXPECT_FALSE(capture->set(cv::CAP_PROP_BRIGHTNESS, 1.0));
    EXPECT_DOUBLE_EQ(capture->get(cv::CAP_PROP_BRIGHTNESS), 0.0);
    EXPECT_EQ(sdk_.writes_of("ExposureAuto").size(), auto_writes);
}

TEST_F(Ic4CaptureTest, UnreadableExposureAndGainGiveZero) {
    use_cameras(
        {camera("DFK", "A1", {{"properties", {{"ExposureTime", nullptr}, {"Gain", nullptr}}}})});
    auto capture = open(config_with({{"exposure_ms", 3.0}, {"gain_db", 1.0}}));
    EXPECT_EQ(capture->get(cv::CAP_PROP_EXPOSURE), 0.0);
    EXPECT_EQ(capture->get(cv::CAP_PROP_GAIN), 0.0);
    EXPECT_TRUE(capture->read().ok) << "refused settings do not stop the camera";
}

TEST_F(Ic4CaptureTest, RefusedSizeKeepsTheCamerasOwnAndItIsReadBack) {
    use_cameras({camera("DFK", "A1",
                        {{"properties",
                          {{"Width", {{"value", 640}, {"writable", false}}},
                           {"Height", {{"value", 480}, {"writable", false}}}}}})});
    auto capture = open(config_with({{"width", 1024LL}, {"height", 768LL}}));
    EXPECT_EQ(capture->get(cv::CAP_PROP_FRAME_WIDTH), 640);
    EXPECT_EQ(capture->get(cv::CAP_PROP_FRAME_HEIGHT), 480);
    const FrameRead got = capture->read();
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.frame.size(), cv::Size(640, 480));
}

TEST_F(Ic4CaptureTest, TimeOutHasAFloorOfFiftyMilliseconds) {
    struct Case {
        std::optional<long long> configured;
        int64_t used;
    } const cases[] = {{10, 50}, {50, 50}, {120, 120}, {std::nullopt, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.used);
        use_cameras({camera("DFK", "A1", {{"late_frames", json::array({1})}})});
        RuntimeConfig config;
        if (c.configured) config.set("ic4_timeout_ms", *c.configured);
        auto capture = open(config);
        EXPECT_EQ(capture->timeout_ms(), c.used);
        if (c.used > 200) continue;  // the late frame would only cost time
        EXPECT_FALSE(capture->read().ok);
        EXPECT_EQ(sdk_.last_snap_timeout_ms(), c.used);
    }
}

TEST_F(Ic4CaptureTest, FramesAreBlueGreenRedWhateverTheSinkDelivers) {
    sim::SceneSettings scene;
    scene.width = 320;
    scene.height = 240;
    const cv::Mat expected = sim::render_scene(scene, 0, 1);
    for (const char* format : {"BGR8", "Mono8", "BGRa8"}) {
        SCOPED_TRACE(format);
        use_cameras({camera("DFK", "A1", {{"pixel_format", format}})});
        auto capture = open(config_with({{"width", 320LL}, {"height", 240LL}}));
        const FrameRead got = capture->read();
        ASSERT_TRUE(got.ok);
        ASSERT_EQ(got.frame.type(), CV_8UC3);
        ASSERT_EQ(got.frame.size(), cv::Size(320, 240));
        if (std::string(format) == "Mono8") {
            std::vector<cv::Mat> channels;
            cv::split(got.frame, channels);
            EXPECT_EQ(cv::norm(channels[0], channels[1], cv::NORM_INF), 0.0);
            EXPECT_EQ(cv::norm(channels[0], channels[2], cv::NORM_INF), 0.0);
            EXPECT_GT(cv::norm(channels[0], cv::NORM_INF), 0.0);
        } else {
            EXPECT_EQ(cv::norm(got.frame, expected, cv::NORM_INF), 0.0);
        }
        EXPECT_EQ(capture->get(cv::CAP_PROP_FRAME_WIDTH), 320);
        EXPECT_EQ(sdk_.outstanding_buffers(), 0);
    }
}

TEST_F(Ic4CaptureTest, BuffersGoBackAlsoWhenAReadFails) {
    use_cameras(
        {camera("DFK", "A1", {{"late_frames", json::array({2})}, {"broken_frames", {3, 4}}})});
    testing::LogCapture log;
    auto capture = open(config_with({{"ic4_timeout_ms", 60LL}, {"fps", 200.0}}));
    std::vector<bool> outcomes;
    for (int i = 0; i < 6; ++i) {
        outcomes.push_back(capture->read().ok);
        EXPECT_EQ(sdk_.outstanding_buffers(), 0) << "after read " << i + 1;
    }
    EXPECT_EQ(outcomes, (std::vector<bool>{true, false, false, false, true, true}));
    const std::string text = log.text();
    EXPECT_NE(text.find("IC4 no entrego frame: ic4_snapsink_snap_single: Timeout"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("IC4 no entrego frame: formato de pixel no soportado 0x01100003"),
              std::string::npos)
        << text;
    capture->release();
    EXPECT_EQ(sdk_.outstanding_objects(), 0);
}

TEST_F(Ic4CaptureTest, RateIsMeasuredOverTheLastFramesAndRequestedBeforeTheSecond) {
    // The camera keeps its own 20 frames a second; 25 were asked for.
    use_cameras({camera(
        "DFK", "A1",
        {{"properties", {{"AcquisitionFrameRate", {{"value", 20.0}, {"writable", false}}}}}})});
    auto capture = open(config_with({{"fps", 25.0}, {"width", 160LL}, {"height", 120LL}}));
    EXPECT_DOUBLE_EQ(capture->get(cv::CAP_PROP_FPS), 25.0);
    ASSERT_TRUE(capture->read().ok);
    EXPECT_DOUBLE_EQ(capture->get(cv::CAP_PROP_FPS), 25.0);
    for (int i = 1; i < 40; ++i) ASSERT_TRUE(capture->read().ok);
    EXPECT_NEAR(capture->get(cv::CAP_PROP_FPS), 20.0, 1.0);
    EXPECT_NEAR(std::get<double>(*capture->info().find("fps")), 20.0, 1.0);
}

TEST_F(Ic4CaptureTest, RequestedRateHasAFloorOfOne) {
    use_cameras({camera("DFK", "A1")});
    auto capture = open(config_with({{"fps", 0.2}}));
    EXPECT_DOUBLE_EQ(capture->get(cv::CAP_PROP_FPS), 1.0);
    EXPECT_EQ(sdk_.writes_of("AcquisitionFrameRate"), std::vector<std::string>{"double:1.0 ok"});
}

TEST_F(Ic4CaptureTest, InfoKeysInOrder) {
    use_cameras({camera("DFK 33GX264", "AB12", {{"unique_name", "33GX264-AB12"}})});
    testing::ScopedVariable gentl("GENICAM_GENTL64_PATH", "/opt/gentl");
    auto capture = open(config_with({{"width", 320LL}, {"height", 240LL}, {"fps", 12.345}}));
    const CaptureInfo info = capture->info();
    std::vector<std::string> keys;
    for (const auto& [key, value] : info) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"backend", "model", "serial", "unique_name",
                                              "resolution", "fps", "gentl_path"}));
    EXPECT_EQ(info.text("backend"), "ic4");
    EXPECT_EQ(info.text("model"), "DFK 33GX264");
    EXPECT_EQ(info.text("serial"), "AB12");
    EXPECT_EQ(info.text("unique_name"), "33GX264-AB12");
    EXPECT_EQ(info.text("resolution"), "320x240");
    EXPECT_DOUBLE_EQ(std::get<double>(*info.find("fps")), 12.35);
    EXPECT_EQ(info.text("gentl_path"), "/opt/gentl");
    EXPECT_EQ(capture->backend_name(), "ic4");
}

TEST_F(Ic4CaptureTest, ReleaseFreesTheCameraOnceAndForGood) {
    use_cameras({camera("DFK", "A1")});
    auto capture = open({});
    // The camera is this program's while it is open.
    EXPECT_NE(opening_error({}).find("in use"), std::string::npos);
    EXPECT_TRUE(capture->isOpened());
    capture->release();
    EXPECT_FALSE(capture->isOpened());
    EXPECT_EQ(sdk_.outstanding_objects(), 0);
    const std::string writes = sdk_.write_log();
    capture->release();
    EXPECT_EQ(sdk_.write_log(), writes);
    EXPECT_FALSE(capture->read().ok);
    EXPECT_FALSE(capture->set(cv::CAP_PROP_EXPOSURE, 2.0));
    EXPECT_EQ(sdk_.write_log(), writes);
    // Free for the next opening.
    EXPECT_TRUE(open({})->read().ok);
}

TEST_F(Ic4CaptureTest, AFailedOpeningGivesTheDeviceBack) {
    use_cameras({camera("DFK", "A1")});
    {
        auto holder = open({});
        // A second grabber cannot open the held camera: its failure text comes through.
        const std::string error = opening_error({});
        EXPECT_EQ(error, "ic4_grabber_device_open: Device is in use by another program");
    }
    EXPECT_EQ(sdk_.outstanding_objects(), 0);
}

}  // namespace
}  // namespace camaralumo
