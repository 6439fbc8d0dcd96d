#pragma once
// Runs a body over the index range [0, count) in chunks, in parallel.
//
// OpenCV's parallel loop does the work. Under the thread sanitizer the chunks
// run on threads of our own instead: OpenCV's pool (TBB in Debian's build) is
// not instrumented, so the tool could neither see its hand-off nor check the
// body's own accesses on several threads, and the suite runs OpenCV with one
// thread. Several chunks there make the body's races show.
#include <algorithm>
#include <functional>
#include <opencv2/core/utility.hpp>

#if defined(__SANITIZE_THREAD__)
#include <thread>
#include <vector>
#endif

namespace camaralumo {

inline void for_each_candidate_chunk(int count, const std::function<void(const cv::Range&)>& body) {
    if (count <= 0) return;
#if defined(__SANITIZE_THREAD__)
    const int chunks = std::min(count, 4);
    std::vector<std::thread> threads;
    for (int c = 0; c < chunks; ++c)
        threads.emplace_back(body, cv::Range(count * c / chunks, count * (c + 1) / chunks));
    for (auto& t : threads) t.join();
#else
    cv::parallel_for_(cv::Range(0, count), body);
#endif
}

}  // namespace camaralumo
