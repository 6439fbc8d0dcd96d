#pragma once
// How many threads OpenCV's parallel loops use.

namespace camaralumo {

// Applies OPENCV_FOR_THREADS_NUM when it is set. OpenCV reads the variable for
// its own thread pool only; a build on TBB ignores it until told to apply its
// default. Without the variable nothing changes. OpenCV reads the value once
// per process.
void apply_opencv_thread_setting();

// The same, done on the first call only: for every entry to a parallel loop.
void apply_opencv_thread_setting_once();

}  // namespace camaralumo
