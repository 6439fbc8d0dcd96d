// The LCAM 408i TCP stream source against the simulated camera, over real sockets.
#include <gtest/gtest.h>

#include <opencv2/videoio.hpp>

#include "camera/capture/jpeg_frame.h"
#include "camera/capture/leuze_tcp_capture.h"
#include "sim/camera/scene.h"
#include "tests/capture/capture_test_util.h"
#include "tests/capture/sim_fixture.h"
#include "tests/support/polling.h"

namespace camaralumo {
namespace {

using testing::info_count;
using testing::leuze_config;
using testing::seconds_since;
using testing::small_sim_options;
using testing::TestClock;
using testing::wait_until;

// Reads until a frame comes or `limit` seconds pass.
FrameRead read_frame(CaptureSource& source, double limit = 2.0) {
    auto deadline = TestClock::now() + std::chrono::duration<double>(limit);
    while (TestClock::now() < deadline) {
        FrameRead got = source.read();
        if (got.ok) return got;
    }
    return {};
}

TEST(LeuzeTcpCapture, ReadsFramesAndDescribesTheStream) {
    sim::SimCamera camera(small_sim_options(30));
    LeuzeTCPCapture source(leuze_config(camera));
    EXPECT_TRUE(source.isOpened());
    EXPECT_EQ(source.get(cv::CAP_PROP_FRAME_WIDTH), 720)
        << "configured size before the first frame";
    EXPECT_EQ(source.get(cv::CAP_PROP_FPS), 30) << "requested rate before any is measured";
    int last = -1;
    for (int i = 0; i < 6; ++i) {
        FrameRead got = read_frame(source);
        ASSERT_TRUE(got.ok);
        EXPECT_EQ(got.frame.cols, 320);
        EXPECT_EQ(got.frame.rows, 240);
        int stamp = sim::read_stamp(got.frame);
        EXPECT_GE(stamp, 0);
        EXPECT_NE(stamp, last) << "each frame once";
        last = stamp;
    }
    EXPECT_EQ(source.get(cv::CAP_PROP_FRAME_WIDTH), 320);
    EXPECT_GT(source.get(cv::CAP_PROP_FPS), 10) << "the measured rate of the 30 fps stream";
    EXPECT_EQ(source.get(cv::CAP_PROP_GAIN), 0.0);
    EXPECT_FALSE(source.set(cv::CAP_PROP_EXPOSURE, 5.0));
    ControlFlags flags = apply_capture_controls(source, 5.0, 1.0);
    EXPECT_FALSE(flags.exposure);
    EXPECT_FALSE(flags.gain);

    CaptureInfo info = source.info();
    std::vector<std::string> keys;
    for (const auto& [key, value] : info) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"backend", "source", "protocol", "resolution", "fps",
                                              "last_error", "bytes_received", "chunks_received",
                                              "frames_received", "parser_buffer_bytes"}));
    EXPECT_EQ(info.text("source"), "tcp://127.0.0.1:" + std::to_string(camera.tcp_port()));
    EXPECT_EQ(info.text("protocol"), "LCAM multipart JPEG");
    EXPECT_EQ(info.text("resolution"), "320x240");
    EXPECT_EQ(info.text("frames_received"), "6");
    EXPECT_EQ(info.text("last_error"), "");
    source.release();
    EXPECT_FALSE(source.isOpened());
    EXPECT_FALSE(source.read().ok);
}

TEST(LeuzeTcpCapture, AfterASlowReaderOnlyTheNewestQueuedFrameIsDecodedUnlessStaleFramesAreKept) {
    const int cached = sim::SimOptions{}.cached_frames;
    for (const bool keep_stale : {false, true}) {
        sim::SimCamera camera(small_sim_options(30));
        RuntimeConfig config = leuze_config(camera);
        if (keep_stale) config.set("drop_stale_frames", std::string("off"));
        LeuzeTCPCapture source(config);
        FrameRead first = read_frame(source);
        ASSERT_TRUE(first.ok);
        // About twelve frames wait in the socket meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        FrameRead next = read_frame(source);
        ASSERT_TRUE(next.ok);
        const int first_stamp = sim::read_stamp(first.frame);
        const int next_stamp = sim::read_stamp(next.frame);
        const int behind = (camera.last_stamp_sent() - next_stamp + cached) % cached;
        if (keep_stale) {
            EXPECT_EQ(next_stamp, (first_stamp + 1) % cached) << "every frame, in order";
        } else {
            EXPECT_LE(behind, 1) << "the newest frame, not one queued in the socket";
            EXPECT_EQ(info_count(source.info(), "frames_received"), 2)
                << "the frames skipped were not decoded";
        }
    }
}

TEST(LeuzeTcpCapture, ReconnectsAfterTheCameraClosesTheConnection) {
    sim::SimCamera camera(small_sim_options(30));
    sim::SimFaults faults;
    faults.close_every = 3;
    camera.set_faults(faults);
    LeuzeTCPCapture source(leuze_config(camera));
    int frames = 0;
    FrameRead got;
    auto deadline = TestClock::now() + std::chrono::seconds(2);
    while ((got = source.read()).ok || source.isOpened()) {
        frames += got.ok ? 1 : 0;
        ASSERT_LT(TestClock::now(), deadline) << "the camera never closed the connection";
    }
    EXPECT_EQ(frames, 3);
    EXPECT_EQ(source.last_error(), "La LCAM 408i cerro el socket TCP");
    EXPECT_EQ(source.info().text("last_error"), "La LCAM 408i cerro el socket TCP");

    // Within the reconnect delay a read gives nothing, at once.
    auto begin = TestClock::now();
    EXPECT_FALSE(source.read().ok);
    EXPECT_LT(seconds_since(begin), 0.05);
    EXPECT_FALSE(source.isOpened());

    std::this_thread::sleep_for(std::chrono::milliseconds(320));
    got = read_frame(source);
    ASSERT_TRUE(got.ok) << "no frame after reconnecting";
    EXPECT_EQ(source.last_error(), "") << "a successful connection clears the error";
    EXPECT_TRUE(wait_until([&] { return camera.stream_connections() >= 1; }, 2.0));
}

TEST(LeuzeTcpCapture, MalformedPartsAreSkippedAndTheStreamGoesOn) {
    sim::SimCamera camera(small_sim_options(60));
    sim::SimFaults faults;
    faults.wrong_length_every = 2;
    faults.non_jpeg_every = 3;
    faults.no_boundary_every = 5;
    camera.set_faults(faults);
    LeuzeTCPCapture source(leuze_config(camera));
    int frames = 0;
    auto begin = TestClock::now();
    while (frames < 5 && seconds_since(begin) < 3) frames += source.read().ok ? 1 : 0;
    EXPECT_EQ(frames, 5);
    EXPECT_EQ(source.last_error(), "");
    EXPECT_TRUE(source.isOpened());
    EXPECT_GT(camera.parts_sent(), 10u) << "most parts were faulty, yet frames came through";
}

TEST(LeuzeTcpCapture, FramesClaimingTooManyPixelsAreDroppedBeforeDecoding) {
    struct Case {
        const char* name;
        int claimed_side;
        long long max_frame_bytes;
        long long width, height;  // configured
        bool dropped;
    } cases[] = {
        {"beyond the default bound", 6000, 16777216, 720, 540, true},
        {"beyond the largest JPEG and four configured frames", 2000, 1048576, 720, 540, true},
        {"within four configured frames", 2000, 1048576, 1920, 1200, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimCamera camera(small_sim_options(60));
        sim::SimFaults faults;
        faults.huge_claim_every = 2;
        faults.claimed_side = c.claimed_side;
        camera.set_faults(faults);
        RuntimeConfig config = leuze_config(camera);
        config.set("leuze_max_frame_bytes", c.max_frame_bytes);
        config.set("width", c.width);
        config.set("height", c.height);
        LeuzeTCPCapture source(config);
        int normal = 0, claimed = 0;
        auto begin = TestClock::now();
        while (normal + claimed < 6 && seconds_since(begin) < 5) {
            FrameRead got = source.read();
            if (!got.ok) continue;
            (got.frame.cols == c.claimed_side ? claimed : normal) += 1;
        }
        EXPECT_EQ(normal + claimed, 6) << "the stream goes on";
        if (c.dropped) {
            EXPECT_EQ(claimed, 0);
            EXPECT_EQ(source.last_error(),
                      oversize_frame_text({c.claimed_side, c.claimed_side},
                                          std::max(c.max_frame_bytes, 4 * c.width * c.height)));
        } else {
            EXPECT_GT(claimed, 0);
            EXPECT_EQ(source.last_error(), "");
        }
    }
}

TEST(LeuzeTcpCapture, ProgressiveFramesAreDroppedBeforeDecoding) {
    sim::SimCamera camera(small_sim_options(60));
    sim::SimFaults faults;
    faults.progressive_every = 1;
    camera.set_faults(faults);
    LeuzeTCPCapture source(leuze_config(camera));
    auto begin = TestClock::now();
    int frames = 0;
    while (seconds_since(begin) < 0.5) frames += source.read().ok ? 1 : 0;
    EXPECT_EQ(frames, 0);
    EXPECT_GT(camera.parts_sent(), 5u);
    EXPECT_EQ(source.last_error(),
              "Imagen JPEG descartada: codificacion progresiva no admitida (solo JPEG secuencial "
              "basico o extendido)");
    EXPECT_EQ(info_count(source.info(), "frames_received"), 0);
    camera.set_faults({});
    EXPECT_TRUE(read_frame(source).ok) << "the stream goes on";
}

// A peer that sends boundaries and header lines but never an empty line: the
// source holds no more than one header block and a receive, and frames come
// again on the same connection once the parts do.
TEST(LeuzeTcpCapture, EndlessHeaderBlocksAreNotBuffered) {
    sim::SimCamera camera(small_sim_options(60));
    RuntimeConfig config = leuze_config(camera);
    config.set("leuze_max_frame_bytes", 1048576LL);
    LeuzeTCPCapture source(config);
    ASSERT_TRUE(read_frame(source).ok);
    sim::SimFaults faults;
    faults.endless_header = true;
    camera.set_faults(faults);
    const long long start = info_count(source.info(), "bytes_received");
    long long most_buffered = 0;
    auto begin = TestClock::now();
    while (info_count(source.info(), "bytes_received") < start + 4 * 1048576 &&
           seconds_since(begin) < 10) {
        source.read();
        most_buffered = std::max(most_buffered, info_count(source.info(), "parser_buffer_bytes"));
    }
    ASSERT_GE(info_count(source.info(), "bytes_received"), start + 4 * 1048576);
    EXPECT_LE(most_buffered, static_cast<long long>(LeuzeMultipartParser::kMaxHeaderBytes +
                                                    LeuzeTCPCapture::kChunkBytes + 64));
    camera.set_faults({});
    EXPECT_TRUE(read_frame(source).ok);
    EXPECT_EQ(camera.stream_connections(), 1);
    EXPECT_EQ(source.last_error(), "");
}

TEST(LeuzeTcpCapture, ReceiveTimeOutIsReportedAndTheSourceReconnects) {
    sim::SimCamera camera(small_sim_options(30));
    RuntimeConfig config = leuze_config(camera);
    config.set("leuze_socket_timeout_s", 0.3);
    LeuzeTCPCapture source(config);
    ASSERT_TRUE(read_frame(source).ok);
    camera.stall(-1);
    auto begin = TestClock::now();
    while (source.read().ok) {
    }
    EXPECT_LT(seconds_since(begin), 1.5);
    EXPECT_EQ(source.last_error(), "tiempo de espera agotado");
    camera.stall(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(320));
    EXPECT_TRUE(read_frame(source).ok);
}

TEST(LeuzeTcpCapture, OpeningFailsClearly) {
    int closed_port = testing::closed_loopback_port();
    std::string refused = testing::connection_failure_text(closed_port);
    ASSERT_NE(refused, "connected");
    struct Case {
        const char* name;
        std::string ip;
        std::string boundary;
        std::string expected;
    };
    const Case cases[] = {
        {"no address", "  ", "", "Falta la IP de la LCAM 408i"},
        {"refused: the network's own text", "127.0.0.1", "", refused},
        {"boundary outside ASCII", "127.0.0.1", "--fronter\xC3\xAD",
         "El separador TCP de Leuze solo admite caracteres ASCII"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RuntimeConfig config;
        config.set("leuze_ip", c.ip);
        config.set("leuze_tcp_port", static_cast<long long>(closed_port));
        config.set("leuze_boundary", c.boundary);
        try {
            LeuzeTCPCapture source(config);
            FAIL() << "opened";
        } catch (const CaptureError& e) {
            EXPECT_EQ(e.what(), c.expected);
        }
    }
}

TEST(LeuzeTcpCapture, ConfiguredBoundaryIsUsed) {
    sim::SimOptions options = small_sim_options(120);
    options.boundary = "--otro-separador";
    sim::SimCamera camera(options);
    RuntimeConfig config = leuze_config(camera);
    config.set("leuze_socket_timeout_s", 0.5);
    {
        LeuzeTCPCapture wrong(config);  // the default boundary finds nothing
        for (int i = 0; i < 2; ++i) EXPECT_FALSE(wrong.read().ok);
        EXPECT_EQ(wrong.last_error(), "") << "a stream without boundary is no network failure";
    }
    config.set("leuze_boundary", std::string("--otro-separador"));
    LeuzeTCPCapture right(config);
    EXPECT_TRUE(read_frame(right).ok);
}

TEST(LeuzeTcpCapture, ReleaseFromAnotherThreadEndsABlockedReceive) {
    sim::SimCamera camera(small_sim_options(30));
    RuntimeConfig config = leuze_config(camera);
    config.set("leuze_socket_timeout_s", 10.0);
    LeuzeTCPCapture source(config);
    ASSERT_TRUE(read_frame(source).ok);
    camera.stall(-1);
    FrameRead result{true, {}};
    std::thread reader([&] {
        while ((result = source.read()).ok) {
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto begin = TestClock::now();
    source.release();
    reader.join();
    EXPECT_LT(seconds_since(begin), 0.5);
    EXPECT_FALSE(result.ok);
    camera.stall(0);
    EXPECT_TRUE(wait_until([&] { return camera.stream_connections() == 0; }, 2.0))
        << "the camera found the connection closed at its next send";
}

}  // namespace
}  // namespace camaralumo
