#include "camera/core/runtime_config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace camaralumo {
namespace {

TEST(RuntimeConfig, TypedReadersFailLoudly) {
    RuntimeConfig cfg;
    cfg.set("width", 720LL);
    cfg.set("fps", 30.0);
    EXPECT_EQ(cfg.whole("width"), 720);
    EXPECT_THROW(cfg.real("width"), ConfigKeyError);
    EXPECT_THROW(cfg.text("fps"), ConfigKeyError);
    EXPECT_THROW(cfg.whole("missing"), ConfigKeyError);
}

TEST(RuntimeConfig, EqualityTreatsNaNAsUnset) {
    RuntimeConfig a, b;
    a.set("exposure_ms", std::nan(""));
    b.set("exposure_ms", std::nan(""));
    EXPECT_EQ(a, b);
    b.set("exposure_ms", 1.0);
    EXPECT_FALSE(a == b);
}

TEST(RuntimeConfig, DisplayText) {
    EXPECT_EQ(to_display_text(1.2), "1.2");
    EXPECT_EQ(to_display_text(ConfigValue(TextList{"ic4", "gst"})), "ic4,gst");
    EXPECT_EQ(to_display_text(Colour{0, 0, 255}), "0,0,255");
    EXPECT_EQ(to_display_text(true), "true");
}

TEST(SharedConfig, ReadersKeepTheirSnapshotWhileItIsReplaced) {
    RuntimeConfig first;
    first.set("n", 0LL);
    first.set("copy", 0LL);
    SharedConfig shared(first);
    auto snapshot = shared.load();

    std::atomic<bool> stop{false};
    std::atomic<long long> bad{0};
    std::thread reader([&] {
        while (!stop) {
            auto cfg = shared.load();
            // Every map seen is one that was stored whole.
            if (cfg->whole("n") != cfg->whole("copy")) ++bad;
        }
    });
    for (long long i = 1; i <= 2000; ++i) {
        RuntimeConfig next;
        next.set("n", i);
        next.set("copy", i);
        shared.store(std::move(next));
    }
    stop = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(snapshot->whole("n"), 0) << "an old snapshot is not changed by a store";
    EXPECT_EQ(shared.load()->whole("n"), 2000);
}

}  // namespace
}  // namespace camaralumo
