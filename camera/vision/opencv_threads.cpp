#include "camera/vision/opencv_threads.h"

#include <opencv2/core/utility.hpp>

#include "camera/platform/environment.h"

namespace camaralumo {

void apply_opencv_thread_setting() {
    // A negative count makes OpenCV use its default, which honours the variable.
    if (platform::get_environment_variable("OPENCV_FOR_THREADS_NUM")) cv::setNumThreads(-1);
}

namespace {

// Applied as the program or loaded module holding the vision code starts, so
// that OpenCV's own loops (colour conversion, Canny) follow it from the first.
[[maybe_unused]] const bool applied_at_start = [] {
    apply_opencv_thread_setting_once();
    return true;
}();

}  // namespace

void apply_opencv_thread_setting_once() {
    static const bool applied = [] {
        apply_opencv_thread_setting();
        return true;
    }();
    (void)applied;
}

}  // namespace camaralumo
