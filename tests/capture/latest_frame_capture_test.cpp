// The frame pump with a scripted inner source: newest frame only, sequence
// accounting, the 1.25 s wait, the property cache and the bounded release.
#include "camera/capture/latest_frame_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <opencv2/videoio.hpp>
#include <thread>

#include "camera/capture/primed_capture.h"
#include "tests/capture/capture_test_util.h"
#include "tests/capture/fake_source.h"
#include "tests/support/polling.h"

namespace camaralumo {
namespace {

using testing::FakeSource;
using testing::FakeState;
using testing::info_count;
using testing::seconds_since;
using testing::solid_frame;
using testing::wait_until;
using Clock = testing::TestClock;

// Waits until the pump has taken `n` frames in all.
void wait_acquired(LatestFrameCapture& pump, long long n) {
    wait_until([&] { return info_count(pump.info(), "frames_acquired") >= n; }, 2.0);
    ASSERT_EQ(info_count(pump.info(), "frames_acquired"), n);
}

struct PumpFixture : ::testing::Test {
    std::shared_ptr<FakeState> state = std::make_shared<FakeState>();
    std::unique_ptr<LatestFrameCapture> pump;

    // blocking: reads wait for a frame (as a network read does); otherwise
    // they give nothing at once, leaving the I/O lock free most of the time.
    void start(const std::string& name = "leuze_tcp", bool blocking = true) {
        state->block = blocking;
        pump = std::make_unique<LatestFrameCapture>(std::make_unique<FakeSource>(state, name));
    }
    // Until the reader thread sits inside a read of the source.
    void wait_reading() {
        ASSERT_TRUE(wait_until(
            [&] {
                std::lock_guard lock(state->mutex);
                return state->reading;
            },
            2.0))
            << "the reader never blocked in a read";
    }
    void TearDown() override {
        state->unblock();
        if (pump) pump->release();
    }
};

TEST_F(PumpFixture, ReadGivesTheNewestFrameAndCountsTheOnesItReplaced) {
    start();
    for (int i = 1; i <= 5; ++i) state->push(solid_frame(4, 4, i));
    wait_acquired(*pump, 5);
    FrameRead got = pump->read();
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.frame.at<cv::Vec3b>(0, 0)[0], 5);
    CaptureInfo info = pump->info();
    EXPECT_EQ(info_count(info, "frames_delivered"), 1);
    EXPECT_EQ(info_count(info, "frames_dropped"), 4);

    state->push(solid_frame(4, 4, 6));
    got = pump->read();
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.frame.at<cv::Vec3b>(0, 0)[0], 6);
    info = pump->info();
    EXPECT_EQ(info_count(info, "frames_acquired"), 6);
    EXPECT_EQ(info_count(info, "frames_delivered"), 2);
    EXPECT_EQ(info_count(info, "frames_dropped"), 4) << "a frame read in time is not dropped";
}

TEST_F(PumpFixture, ReadWaitsUpToItsLimitAndNeverGivesTheSameFrameTwice) {
    start();
    state->push(solid_frame(4, 4, 1));
    ASSERT_TRUE(pump->read().ok);
    auto begin = Clock::now();
    FrameRead again = pump->read();
    double waited = seconds_since(begin);
    EXPECT_FALSE(again.ok);
    EXPECT_TRUE(again.frame.empty());
    EXPECT_GE(waited, 1.2);
    EXPECT_LT(waited, 1.6);
}

TEST_F(PumpFixture, AFrameArrivingDuringTheWaitIsDeliveredAtOnce) {
    start();
    std::thread late([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        state->push(solid_frame(4, 4, 9));
    });
    auto begin = Clock::now();
    FrameRead got = pump->read();
    late.join();
    ASSERT_TRUE(got.ok);
    EXPECT_LT(seconds_since(begin), 0.6);
}

TEST_F(PumpFixture, PropertiesComeFromTheCacheAndFollowTheLastFrame) {
    state->properties = {{cv::CAP_PROP_FRAME_WIDTH, 720},
                         {cv::CAP_PROP_FRAME_HEIGHT, 540},
                         {cv::CAP_PROP_FPS, 30},
                         {cv::CAP_PROP_BRIGHTNESS, 0.5}};
    start("leuze_tcp", false);
    EXPECT_EQ(pump->get(cv::CAP_PROP_FRAME_WIDTH), 720);
    {
        std::lock_guard lock(state->mutex);
        state->properties[cv::CAP_PROP_FRAME_WIDTH] = 999;  // the device is not asked again
        state->properties[cv::CAP_PROP_FPS] = 12;
    }
    EXPECT_EQ(pump->get(cv::CAP_PROP_FRAME_WIDTH), 720);
    EXPECT_EQ(pump->get(cv::CAP_PROP_FPS), 30);
    EXPECT_EQ(pump->get(cv::CAP_PROP_BRIGHTNESS), 0.5) << "other identifiers go to the source";
    state->push(solid_frame(320, 200));
    wait_acquired(*pump, 1);
    EXPECT_EQ(pump->get(cv::CAP_PROP_FRAME_WIDTH), 320);
    EXPECT_EQ(pump->get(cv::CAP_PROP_FRAME_HEIGHT), 200);
}

TEST_F(PumpFixture, SetEntersTheCacheOnlyWhenAccepted) {
    state->accepted_sets = {{cv::CAP_PROP_EXPOSURE, 0}};
    start("leuze_tcp", false);
    EXPECT_TRUE(pump->set(cv::CAP_PROP_EXPOSURE, 8.0));
    EXPECT_EQ(pump->get(cv::CAP_PROP_EXPOSURE), 8.0);
    EXPECT_FALSE(pump->set(cv::CAP_PROP_GAIN, 3.0));
    EXPECT_EQ(pump->get(cv::CAP_PROP_GAIN), 0.0);
    ControlFlags flags = apply_capture_controls(*pump, 4.0, std::nan(""));
    EXPECT_TRUE(flags.exposure);
    EXPECT_FALSE(flags.gain);
    EXPECT_EQ(pump->get(cv::CAP_PROP_EXPOSURE), 8.0) << "controls do not change the cache";
}

TEST_F(PumpFixture, ReaderErrorIsShownUntilTheNextFrame) {
    state->info.set("backend", std::string("leuze_tcp"));
    state->throw_on_read = "fallo de lectura";
    start();
    wait_until([&] { return pump->info().contains("reader_error"); }, 2.0);
    CaptureInfo info = pump->info();
    EXPECT_EQ(info.text("reader_error"), "fallo de lectura");
    EXPECT_EQ(info.entries().front().first, "backend") << "the snapshot comes first";
    EXPECT_TRUE(pump->isOpened()) << "a failing read does not end the pump";
    {
        std::lock_guard lock(state->mutex);
        state->throw_on_read.clear();
    }
    state->push(solid_frame(4, 4));
    wait_acquired(*pump, 1);
    EXPECT_FALSE(pump->info().contains("reader_error"));
}

TEST_F(PumpFixture, ReleaseStopsTheReaderAndReleasesTheSourceOnce) {
    state->block = false;  // reads return at once: the reader ends within its join wait
    pump = std::make_unique<LatestFrameCapture>(std::make_unique<FakeSource>(state, "leuze_http"));
    EXPECT_EQ(pump->backend_name(), "leuze_http");
    state->push(solid_frame(4, 4));
    wait_acquired(*pump, 1);
    auto begin = Clock::now();
    pump->release();
    EXPECT_LT(seconds_since(begin), 0.25);
    pump->release();
    EXPECT_EQ(state->releases, 1);
    EXPECT_FALSE(pump->isOpened());
    auto read_begin = Clock::now();
    EXPECT_FALSE(pump->read().ok);
    EXPECT_LT(seconds_since(read_begin), 0.05) << "after release read does not wait";
}

TEST_F(PumpFixture, ReleaseWhileTheReaderIsBlockedForcesTheSourceToLetGo) {
    start();
    wait_reading();
    auto begin = Clock::now();
    pump->release();
    double took = seconds_since(begin);
    EXPECT_GE(took, 0.24) << "the reader first gets its quarter second";
    EXPECT_LT(took, 1.0) << "the forced release made the blocked read return";
    EXPECT_EQ(state->releases, 1);
    EXPECT_FALSE(state->used_after_release);
}

// Marks the start of each read without synchronising with other threads, as
// a network receive gives the releasing thread nothing to synchronise with.
class UnsyncedReadStart : public FakeSource {
  public:
    UnsyncedReadStart(std::shared_ptr<FakeState> state, std::atomic<bool>& started)
        : FakeSource(std::move(state), "leuze_tcp"), started_(started) {}
    FrameRead read() override {
        started_.store(true, std::memory_order_relaxed);
        return FakeSource::read();
    }

  private:
    std::atomic<bool>& started_;
};

// As open_capture builds it: the pump around a primed source. The forced
// release reaches the primed wrapper while the reader is inside its read (a
// race there shows under a thread sanitizer).
TEST_F(PumpFixture, ForcedReleaseThroughAPrimedSourceLetsTheBlockedReaderGo) {
    state->block = true;
    std::atomic<bool> started{false};
    pump = std::make_unique<LatestFrameCapture>(std::make_unique<PrimedCapture>(
        std::make_unique<UnsyncedReadStart>(state, started), solid_frame(4, 4, 7)));
    FrameRead first = pump->read();
    ASSERT_TRUE(first.ok);
    EXPECT_EQ(first.frame.at<cv::Vec3b>(0, 0)[0], 7) << "the proving frame comes first";
    ASSERT_TRUE(wait_until([&] { return started.load(std::memory_order_relaxed); }, 2.0));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto begin = Clock::now();
    pump->release();
    EXPECT_LT(seconds_since(begin), 1.0);
    EXPECT_EQ(state->releases, 1);
    EXPECT_FALSE(state->used_after_release);
}

TEST_F(PumpFixture, ReleaseReturnsEvenWhenTheReadNeverEnds) {
    state->ignore_release = true;
    start();
    wait_reading();
    auto begin = Clock::now();
    pump->release();
    double took = seconds_since(begin);
    EXPECT_GE(took, 3.4);
    EXPECT_LT(took, 3.9);
    pump.reset();  // the reader thread keeps its share of the state
    state->unblock();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard lock(state->mutex);
    EXPECT_EQ(state->reads, 1) << "the reader never read again after its blocked read";
}

}  // namespace
}  // namespace camaralumo
