// The detection's parallel loop over candidates.
#include "camera/vision/candidate_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace camaralumo {
namespace {

TEST(CandidateLoop, EveryIndexRunsExactlyOnce) {
    for (const int count : {0, 1, 3, 4, 5, 97}) {
        SCOPED_TRACE(count);
        std::vector<std::atomic<int>> runs(static_cast<std::size_t>(count));
        for_each_candidate_chunk(count, [&](const cv::Range& range) {
            for (int i = range.start; i < range.end; ++i) ++runs[static_cast<std::size_t>(i)];
        });
        for (int i = 0; i < count; ++i) EXPECT_EQ(runs[static_cast<std::size_t>(i)], 1) << i;
    }
}

#if defined(__SANITIZE_THREAD__)
// The thread sanitizer's suite runs OpenCV on one thread; the detection's own
// loops must still run on several, or their races would go unchecked.
TEST(CandidateLoop, RunsOnSeveralThreadsUnderTheThreadSanitizer) {
    std::mutex mutex;
    std::set<std::thread::id> ids;
    for_each_candidate_chunk(16, [&](const cv::Range&) {
        std::lock_guard lock(mutex);
        ids.insert(std::this_thread::get_id());
    });
    EXPECT_GT(ids.size(), 1u);
}
#endif

}  // namespace
}  // namespace camaralumo
