// The RTSP backend (OpenCV over FFmpeg) against the simulated camera's RTSP server.
#include "camera/capture/leuze_rtsp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "camera/capture/open_capture.h"
#include "camera/platform/environment.h"
#include "camera/platform/tcp_socket.h"
#include "sim/camera/rtsp_server.h"
#include "sim/camera/scene.h"
#include "tests/capture/capture_test_util.h"
#include "tests/capture/sim_fixture.h"
#include "tests/support/log_capture.h"

namespace camaralumo {
namespace {

using testing::leuze_config;
using testing::LogCapture;
using testing::seconds_since;
using testing::small_sim_options;
using testing::TestClock;

// As the programs do: the FFmpeg options go into the environment before any thread.
class CaptureEnvironment : public ::testing::Environment {
    void SetUp() override { prepare_capture_environment(); }
};
[[maybe_unused]] const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new CaptureEnvironment);

class LeuzeRtsp : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!sim::RtspServer::available())
            GTEST_SKIP() << "GStreamer's appsrc or rtpjpegpay is missing: no RTSP to test against";
    }
    static sim::SimOptions rtsp_options() {
        sim::SimOptions options = small_sim_options(15);
        options.rtsp_port = 0;
        options.http_port = -1;
        return options;
    }
};

TEST_F(LeuzeRtsp, OpensTheStreamThroughOpenCapture) {
    sim::SimCamera camera(rtsp_options());
    RuntimeConfig config = leuze_config(camera);
    config.set("backend", std::string("leuze_rtsp"));
    config.set("leuze_rtsp_path", std::string("jpeg"));
    auto source = open_capture(config);
    EXPECT_EQ(source->backend_name(), "leuze_rtsp");
    FrameRead first = source->read();
    ASSERT_TRUE(first.ok);
    EXPECT_EQ(first.frame.cols, 320);
    EXPECT_EQ(first.frame.rows, 240);
    EXPECT_GE(sim::read_stamp(first.frame), 0) << "the picture survived the RTP/JPEG path";
    FrameRead next = source->read();
    EXPECT_TRUE(next.ok) << "the pump keeps delivering";
    CaptureInfo info = source->info();
    EXPECT_EQ(info.text("backend"), "leuze_rtsp");
    EXPECT_EQ(info.text("source"),
              "rtsp://127.0.0.1:" + std::to_string(camera.rtsp_port()) + "/jpeg");
    EXPECT_EQ(info.text("opencv_backend"), "FFMPEG");
    EXPECT_EQ(info.text("buffer_mode"), "solo ultimo fotograma");
    source->release();
}

// Other threads (the camera's, GStreamer's) may read the environment while a
// stream opens: opening never writes it, and options the user set are used.
TEST_F(LeuzeRtsp, OpeningLeavesTheEnvironmentAsItIs) {
    const char* kName = "OPENCV_FFMPEG_CAPTURE_OPTIONS";
    ASSERT_EQ(platform::get_environment_variable(kName), kLeuzeRtspCaptureOptions);
    const std::string mine = "rtsp_transport;tcp|max_delay;0";
    ASSERT_TRUE(platform::set_environment_variable(kName, mine));
    {
        sim::SimCamera camera(rtsp_options());
        RuntimeConfig config = leuze_config(camera);
        config.set("leuze_rtsp_path", std::string("jpeg"));
        auto source = open_leuze_rtsp(config);
        EXPECT_TRUE(source->read().ok);
        EXPECT_EQ(platform::get_environment_variable(kName), mine);
        source->release();
    }
    platform::set_environment_variable(kName, kLeuzeRtspCaptureOptions);
}

TEST_F(LeuzeRtsp, CredentialsArePercentEncodedForTheCameraAndNeverShown) {
    sim::SimOptions options = rtsp_options();
    options.username = "operador";
    options.password = "cl@ve/1:x";
    sim::SimCamera camera(options);
    RuntimeConfig config = leuze_config(camera);
    config.set("leuze_username", std::string("operador"));
    config.set("leuze_password", std::string("cl@ve/1:x"));
    config.set("drop_stale_frames", false);
    LogCapture log;
    {
        auto source = open_leuze_rtsp(config);
        FrameRead got = source->read();
        EXPECT_TRUE(got.ok) << "the camera admitted the encoded credentials";
        std::string shown;
        for (const auto& [key, value] : source->info()) shown += info_value_text(value);
        EXPECT_EQ(shown.find("cl@ve"), std::string::npos);
        EXPECT_EQ(shown.find("cl%40ve"), std::string::npos);
        source->release();
    }
    config.set("leuze_password", std::string("otra/clave"));
    config.set("backend", std::string("leuze_rtsp"));
    try {
        open_capture(config);
        FAIL() << "opened with a wrong password";
    } catch (const CaptureError& e) {
        std::string text = e.what();
        EXPECT_NE(text.find("leuze_rtsp: OpenCV no pudo abrir rtsp://127.0.0.1:" +
                            std::to_string(camera.rtsp_port()) + "/jpeg"),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find("otra"), std::string::npos);
    }
    EXPECT_EQ(log.text().find("otra"), std::string::npos);
    EXPECT_EQ(log.text().find("cl@ve"), std::string::npos);
}

// A camera that takes the connection and then never says a word: opening gives
// up after its own time-out instead of the video library's default half minute.
TEST(LeuzeRtspTimeout, ACameraThatNeverAnswersFailsToOpenWithinSeconds) {
    platform::TcpListener listener;
    std::atomic<bool> stop{false};
    std::thread silent([&] {
        std::vector<std::shared_ptr<platform::TcpConnection>> held;
        while (!stop.load())
            if (auto connection = listener.accept(0.05)) held.push_back(connection);
    });
    RuntimeConfig config;
    config.set("leuze_ip", std::string("127.0.0.1"));
    config.set("leuze_rtsp_port", static_cast<long long>(listener.port()));
    auto begin = TestClock::now();
    std::string text;
    try {
        open_leuze_rtsp(config);
    } catch (const CaptureError& e) {
        text = e.what();
    }
    double took = seconds_since(begin);
    stop.store(true);
    silent.join();
    EXPECT_EQ(text,
              "OpenCV no pudo abrir rtsp://127.0.0.1:" + std::to_string(listener.port()) + "/jpeg");
    EXPECT_LT(took, 7.0);
}

}  // namespace
}  // namespace camaralumo
