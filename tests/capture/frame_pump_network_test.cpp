// open_capture on the simulated camera: the frame pump on a real stream, with
// drop_stale_frames on and off, its accounting, its release while the reader
// is blocked in a receive, and the message when every backend fails.
#include <gtest/gtest.h>

#include "camera/capture/latest_frame_capture.h"
#include "camera/capture/open_capture.h"
#include "sim/camera/scene.h"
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

// Frames the camera sent after `stamp` (stamps wrap at the number of cached frames).
int frames_behind(const sim::SimCamera& camera, int stamp) {
    int cached = sim::SimOptions{}.cached_frames;
    return (camera.last_stamp_sent() - stamp + cached) % cached;
}

RuntimeConfig tcp_config(const sim::SimCamera& camera) {
    RuntimeConfig config = leuze_config(camera);
    config.set("backend", std::string("leuze_tcp"));
    return config;
}

TEST(FramePumpOnTheNetwork, DropStaleFramesGivesTheNewestPictureAndCountsTheRest) {
    sim::SimCamera camera(small_sim_options(30));
    auto source = open_capture(tcp_config(camera));
    ASSERT_NE(dynamic_cast<LatestFrameCapture*>(source.get()), nullptr);
    ASSERT_TRUE(source->read().ok);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    FrameRead got = source->read();
    ASSERT_TRUE(got.ok);
    EXPECT_LE(frames_behind(camera, sim::read_stamp(got.frame)), 1)
        << "the consumer got the newest picture, not one queued in the stream";

    CaptureInfo info = source->info();
    long long acquired = info_count(info, "frames_acquired");
    long long delivered = info_count(info, "frames_delivered");
    long long dropped = info_count(info, "frames_dropped");
    EXPECT_EQ(delivered, 2);
    EXPECT_GE(dropped, 8) << "about 12 frames arrived while the consumer slept";
    EXPECT_GE(acquired, delivered + dropped);
    EXPECT_LE(acquired, delivered + dropped + 2);
    EXPECT_EQ(info.text("backend"), "leuze_tcp");
    EXPECT_EQ(info.text("buffer_mode"), "solo ultimo fotograma");
    source->release();
}

TEST(FramePumpOnTheNetwork, WithoutDropStaleFramesTheConsumerReadsTheQueuedStream) {
    sim::SimCamera camera(small_sim_options(30));
    RuntimeConfig config = tcp_config(camera);
    config.set("drop_stale_frames", std::string("off"));
    auto source = open_capture(config);
    ASSERT_NE(dynamic_cast<PrimedCapture*>(source.get()), nullptr);
    FrameRead first = source->read();
    ASSERT_TRUE(first.ok);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    FrameRead next = source->read();
    ASSERT_TRUE(next.ok);
    int first_stamp = sim::read_stamp(first.frame);
    int next_stamp = sim::read_stamp(next.frame);
    EXPECT_EQ(next_stamp, (first_stamp + 1) % sim::SimOptions{}.cached_frames)
        << "the frame right after the first, however old";
    EXPECT_GE(frames_behind(camera, next_stamp), 8);
    EXPECT_FALSE(source->info().contains("buffer_mode"));
    source->release();
}

TEST(FramePumpOnTheNetwork, KeepsDeliveringAcrossReconnections) {
    sim::SimCamera camera(small_sim_options(30));
    sim::SimFaults faults;
    faults.close_every = 4;
    camera.set_faults(faults);
    auto source = open_capture(tcp_config(camera));
    int frames = 0;
    auto begin = TestClock::now();
    while (frames < 10 && seconds_since(begin) < 4) frames += source->read().ok ? 1 : 0;
    EXPECT_EQ(frames, 10) << "at least two reconnections happened on the way";
    source->release();
}

TEST(FramePumpOnTheNetwork, ReleaseWhileTheReaderIsBlockedInAReceiveReturnsInTime) {
    sim::SimCamera camera(small_sim_options(30));
    RuntimeConfig config = tcp_config(camera);
    config.set("leuze_socket_timeout_s", 20.0);  // the receive would block far longer
    auto source = open_capture(config);
    ASSERT_TRUE(source->read().ok);
    camera.stall(-1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the reader sits in recv
    auto begin = TestClock::now();
    source->release();
    double took = seconds_since(begin);
    EXPECT_LT(took, 3.5);
    EXPECT_GE(took, 0.24) << "the reader was blocked, so the forced release was needed";
    EXPECT_FALSE(source->read().ok);
    camera.stall(0);
    EXPECT_TRUE(wait_until([&] { return camera.stream_connections() == 0; }, 2.0));
}

TEST(OpenCaptureFallBack, EveryBackendFailingGivesOneEntryPerBackendInOrder) {
    int closed_port = testing::closed_loopback_port();
    RuntimeConfig config;
    config.set("backend", std::string("auto"));
    config.set("fallback_backends", TextList{"gst"});
    config.set("leuze_ip", std::string("127.0.0.1"));
    for (const char* key : {"leuze_tcp_port", "leuze_http_port", "leuze_rtsp_port"})
        config.set(key, static_cast<long long>(closed_port));
    config.set("leuze_password", std::string("nunca-visible"));
    config.set("device_index", 97LL);
    config.set("camera_probe_timeout_s", 0.2);
    auto begin = TestClock::now();
    std::string text;
    try {
        open_capture(config);
        FAIL() << "a backend opened";
    } catch (const CaptureError& e) {
        text = e.what();
    }
    EXPECT_LT(seconds_since(begin), 8.0);
    const std::string prefix = "No se pudo abrir ninguna fuente de video. ";
    ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
    std::vector<std::string> entries;
    std::string rest = text.substr(prefix.size());
    for (size_t at; (at = rest.find(" | ")) != std::string::npos; rest.erase(0, at + 3))
        entries.push_back(rest.substr(0, at));
    entries.push_back(rest);
    const std::string port = std::to_string(closed_port);
    const std::vector<std::string> starts = {
        "ic4: imagingcontrol4 no esta disponible",
        "leuze_tcp: " + testing::connection_failure_text(closed_port),
        "leuze_http: la fuente se abrio, pero no entrego ningun fotograma valido "
        "(backend=leuze_http",
        "leuze_rtsp: OpenCV no pudo abrir rtsp://127.0.0.1:" + port + "/jpeg",
        "dshow: DirectShow no recibio imagen con ningun formato.",
    };
    // The dshow entry holds its own " | "-joined records, one per profile (three here).
    ASSERT_EQ(entries.size(), starts.size() + 2) << text;
    for (size_t i = 0; i + 1 < starts.size(); ++i)
        EXPECT_EQ(entries[i].rfind(starts[i], 0), 0u) << entries[i];
    EXPECT_EQ(entries[1], starts[1]) << "the network's text, nothing added";
    EXPECT_EQ(entries[4].rfind(starts[4], 0), 0u) << entries[4];
    EXPECT_NE(text.find("error=Fallo la peticion HTTP a http://127.0.0.1:" + port),
              std::string::npos);
    EXPECT_EQ(text.find("gst:"), std::string::npos) << "auto never tries gst";
    EXPECT_EQ(text.find("nunca-visible"), std::string::npos);
}

}  // namespace
}  // namespace camaralumo
