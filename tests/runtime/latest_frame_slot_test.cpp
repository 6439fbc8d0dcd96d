// The latest-frame slot on its own: what counts as a fresh frame, and how a
// waiter is woken by a publication from another thread or ended by its stop.
#include "runtime/latest_frame_slot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "runtime/cnc_monitor.h"

namespace camaralumo {
namespace {

struct Tagged : CameraFrame {
    explicit Tagged(int v) : value(v) {}
    int value;
};

TEST(LatestFrameSlot, PublishingCountsStampsAndHandsOutTheSameFrame) {
    LatestFrameSlot slot;
    EXPECT_EQ(slot.newest().frame, nullptr);
    EXPECT_EQ(slot.sequence(), 0);
    const double before = monotonic_now();
    slot.publish(std::make_shared<Tagged>(1));
    slot.publish(std::make_shared<Tagged>(2));
    const auto newest = slot.newest();
    ASSERT_NE(newest.frame, nullptr);
    EXPECT_EQ(static_cast<const Tagged&>(*newest.frame).value, 2);
    EXPECT_EQ(newest.sequence, 2);
    EXPECT_GE(newest.timestamp, before);
    EXPECT_LE(newest.timestamp, monotonic_now());
}

TEST(LatestFrameSlot, ClearingDropsTheFrameButNeverTheCount) {
    LatestFrameSlot slot;
    slot.publish(std::make_shared<Tagged>(1));
    const auto held = slot.newest().frame;  // a reader's frame outlives the clear
    slot.clear();
    EXPECT_EQ(slot.newest().frame, nullptr);
    EXPECT_EQ(slot.sequence(), 1);
    EXPECT_EQ(static_cast<const Tagged&>(*held).value, 1);
    slot.publish(std::make_shared<Tagged>(3));
    EXPECT_EQ(slot.sequence(), 2);
}

TEST(LatestFrameSlot, FreshMeansNewerThanTheNumberAndYoungEnough) {
    struct Case {
        const char* label;
        long long previous;  // relative to the published number
        double age_s;
        bool cleared;
        bool fresh;
    };
    const Case cases[] = {
        {"newer and young", -1, 0.0, false, true},
        {"the same number", 0, 0.0, false, false},
        {"newer but 1.5 s old", -1, 1.5, false, false},
        {"newer and 0.9 s old", -1, 0.9, false, true},
        {"newer but the view closed", -1, 0.0, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        LatestFrameSlot slot;
        Event stop;
        slot.publish(std::make_shared<Tagged>(1), monotonic_now() - c.age_s);
        if (c.cleared) slot.clear();
        EXPECT_EQ(slot.wait_for_fresh(slot.sequence() + c.previous, 0.05, 1.0, stop), c.fresh);
    }
}

TEST(LatestFrameSlot, AWaiterWakesForAFramePublishedMeanwhile) {
    LatestFrameSlot slot;
    Event stop;
    const long long before = slot.sequence();
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        slot.publish(std::make_shared<Tagged>(7));
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(slot.wait_for_fresh(before, 5.0, 1.0, stop));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    writer.join();
}

TEST(LatestFrameSlot, TheStopEndsTheWaitAndTheTimeoutHasAFloor) {
    LatestFrameSlot slot;
    Event stop;
    stop.set();
    slot.publish(std::make_shared<Tagged>(1));
    EXPECT_FALSE(slot.wait_for_fresh(0, 5.0, 1.0, stop));  // stopped: not even a look

    Event running;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(slot.wait_for_fresh(slot.sequence(), 0.0, 1.0, running));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(95));
}

}  // namespace
}  // namespace camaralumo
