// OpenCV's thread-count variable in a build whose parallel loops run on TBB.
#include "camera/vision/opencv_threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <opencv2/core/utility.hpp>
#include <set>
#include <thread>

#include "tests/support/scoped_env.h"

namespace camaralumo {
namespace {

// The threads a parallel loop of short sleeps ran on.
std::set<std::thread::id> threads_of_a_parallel_loop() {
    std::mutex mutex;
    std::set<std::thread::id> ids;
    cv::parallel_for_(cv::Range(0, 64), [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        std::lock_guard lock(mutex);
        ids.insert(std::this_thread::get_id());
    });
    return ids;
}

TEST(OpenCvThreads, OneThreadRunsEveryLoopOnTheCallingThread) {
    const int before = cv::getNumThreads();
    {
        // Unset: the count OpenCV chose stays.
        testing::ScopedEnv unset("OPENCV_FOR_THREADS_NUM", std::nullopt);
        apply_opencv_thread_setting();
        EXPECT_EQ(cv::getNumThreads(), before);
    }
    testing::ScopedEnv one("OPENCV_FOR_THREADS_NUM", "1");
    apply_opencv_thread_setting();
    EXPECT_EQ(cv::getNumThreads(), 1);
    EXPECT_EQ(threads_of_a_parallel_loop(), std::set<std::thread::id>{std::this_thread::get_id()});
    cv::setNumThreads(before);
}

}  // namespace
}  // namespace camaralumo
