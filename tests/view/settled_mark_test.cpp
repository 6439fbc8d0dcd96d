// Settling before measuring, on scripted frames and a clock that advances one
// frame period per frame: what settles, when, to what, and what never does.
#include "runtime/view/settled_mark.h"

#include <gtest/gtest.h>

#include <vector>

namespace camaralumo {
namespace {

using Kind = SettleOutcome::Kind;

constexpr double kPeriod_s = 1.0 / 30.0;

// Frames shown one after another; a wait moves to the next frame one period
// later, or fails past the end of the script.
struct Script {
    std::vector<FrameLook> frames;
    size_t at = 0;
    double now = 0;
    int waits = 0;

    SettleOutcome run(const SettleSettings& s) {
        return settle_mark(
            s, [this] { return frames[at]; },
            [this](double left) {
                ++waits;
                if (at + 1 >= frames.size() || left < kPeriod_s) {
                    now += left;
                    return false;
                }
                ++at;
                now += kPeriod_s;
                return true;
            },
            [this] { return now; });
    }
};

FrameLook mark(double x, double y) {
    return {true, 1, {x, y}};
}
FrameLook empty_frame() {
    return {true, 0, {}};
}

SettleSettings settings(int frames, double tolerance = 0.5, double timeout_s = 1.5) {
    return {frames, tolerance, timeout_s};
}

TEST(SettledMark, AStillSceneSettlesOnItsFirstNFrames) {
    for (const int n : {2, 3, 5, 10}) {
        SCOPED_TRACE(n);
        Script still;
        still.frames.assign(40, mark(360.0, 270.0));
        const SettleOutcome got = still.run(settings(n));
        EXPECT_EQ(got.kind, Kind::settled);
        EXPECT_EQ(got.frames_seen, n);
        // The first frame is already fresh: N frames take N - 1 periods.
        EXPECT_LE(still.now, (n + 1) * kPeriod_s);
        EXPECT_DOUBLE_EQ(got.mean.x, 360.0);
        EXPECT_DOUBLE_EQ(got.mean.y, 270.0);
    }
}

TEST(SettledMark, TheAnswerIsTheMeanOfTheNCentresNotTheLast) {
    Script jitter;
    jitter.frames = {mark(100, 50), mark(100.4, 50.2), mark(100.2, 49.9), mark(99, 40)};
    const SettleOutcome got = jitter.run(settings(3));
    ASSERT_EQ(got.kind, Kind::settled);
    EXPECT_DOUBLE_EQ(got.mean.x, (100 + 100.4 + 100.2) / 3);
    EXPECT_DOUBLE_EQ(got.mean.y, (50 + 50.2 + 49.9) / 3);
}

TEST(SettledMark, ADecayingSwingSettlesOnTheFirstNFramesThatAgree) {
    // Amplitudes 8, 4, 2, 1, 0.4, 0.2, 0.1 px around 200: the frames from the
    // 0.4 swing on agree within 0.5 px pairwise (alternating sides).
    Script swing;
    int side = 1;
    for (const double a : {8.0, 4.0, 2.0, 1.0, 0.2, 0.1, 0.05, 0.0}) {
        swing.frames.push_back(mark(200 + side * a, 100));
        side = -side;
    }
    const SettleOutcome got = swing.run(settings(3));
    ASSERT_EQ(got.kind, Kind::settled);
    EXPECT_EQ(got.frames_seen, 7);
    EXPECT_NEAR(got.mean.x, 200, 0.1);
}

TEST(SettledMark, AFrameWithoutTheMarkStartsTheRunAgain) {
    Script gap;
    gap.frames = {mark(10, 10), mark(10, 10), empty_frame(),
                  mark(10, 10), mark(10, 10), mark(10, 10)};
    const SettleOutcome got = gap.run(settings(3));
    ASSERT_EQ(got.kind, Kind::settled);
    EXPECT_EQ(got.frames_seen, 6);
}

TEST(SettledMark, AShakeThatNeverSettlesEndsAtTheTimeOutWithItsSpread) {
    Script shake;
    for (int i = 0; i < 200; ++i) shake.frames.push_back(mark(300 + (i % 2 ? 3.0 : -3.0), 200));
    const SettleOutcome got = shake.run(settings(4, 0.5, 1.0));
    EXPECT_EQ(got.kind, Kind::timed_out);
    EXPECT_NEAR(shake.now, 1.0, 1e-9) << "waits until the time-out, not beyond";
    EXPECT_DOUBLE_EQ(got.spread, 6.0);
    EXPECT_EQ(got.run, 4);
}

TEST(SettledMark, NothingButEmptyFramesIsNoMarkAndSeveralMarksEndAtOnce) {
    Script blank;
    blank.frames.assign(100, empty_frame());
    EXPECT_EQ(blank.run(settings(3, 0.5, 0.5)).kind, Kind::no_mark);

    Script several;
    several.frames = {mark(1, 1), {true, 2, {}}, mark(1, 1), mark(1, 1)};
    const SettleOutcome got = several.run(settings(3));
    EXPECT_EQ(got.kind, Kind::several);
    EXPECT_EQ(got.frames_seen, 2);

    Script closed;
    closed.frames = {mark(1, 1), FrameLook{}};
    EXPECT_EQ(closed.run(settings(3)).kind, Kind::no_frame);
}

TEST(SettledMark, SettingsFromTheConfiguration) {
    struct Case {
        long long frames;
        int want;
    };
    for (const Case c : {Case{0, 0}, Case{1, 2}, Case{2, 2}, Case{7, 7}}) {
        RuntimeConfig cfg;
        cfg.set("asentamiento_frames", c.frames);
        cfg.set("asentamiento_tolerancia_px", 0.25);
        cfg.set("asentamiento_timeout_ms", 800LL);
        const SettleSettings s = settle_settings(cfg);
        EXPECT_EQ(s.frames, c.want) << c.frames;
        EXPECT_EQ(s.on(), c.want > 0);
        EXPECT_DOUBLE_EQ(s.tolerance_px, 0.25);
        EXPECT_DOUBLE_EQ(s.timeout_s, 0.8);
    }
}

}  // namespace
}  // namespace camaralumo
