// The camera view's software frame-rate limit: the wait after a frame.
#include "runtime/view/frame_rate_limit.h"

#include <gtest/gtest.h>

namespace camaralumo {
namespace {

TEST(FrameRateLimit, WaitsTheRestOfThePeriodAndNeverMoreThanASecond) {
    struct Case {
        double limit_fps, elapsed_s, pause_s;
    };
    const Case cases[] = {
        {0.0, 0.0, 0.0},     // no limit
        {-5.0, 0.0, 0.0},    // no limit either
        {10.0, 0.03, 0.07},  // the rest of a tenth of a second
        {10.0, 0.2, 0.0},    // a frame slower than the limit: no wait
        {0.001, 0.0, 1.0},   // one frame in 1000 s would hold the view: one a second
        {0.5, 0.25, 0.75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit_fps);
        EXPECT_NEAR(frame_rate_pause_s(c.limit_fps, c.elapsed_s), c.pause_s, 1e-9);
    }
}

}  // namespace
}  // namespace camaralumo
