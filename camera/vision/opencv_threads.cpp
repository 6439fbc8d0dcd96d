#include "camera/vision/opencv_threads.h"

#include <opencv2/core/utility.hpp>

#include "camera/platform/environment.h"

namespace camaralumo {

void apply_opencv_thread_setting() {
    // A negative count makes OpenCV use its default, which honours the variable.
    if (platform::get_environment_variable("OPENCV_FOR_THREADS_NUM")) cv::setNumThreads(-1);
}

void apply_opencv_thread_setting_once() {
    static const bool applied = [] {
        apply_opencv_thread_setting();
        return true;
    }();
    (void)applied;
}

}  // namespace camaralumo
