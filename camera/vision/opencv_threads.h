#pragma once
// How many threads OpenCV's parallel loops use.

namespace camaralumo {

// Applies OPENCV_FOR_THREADS_NUM when it is set. OpenCV reads the variable for
// its own thread pool only; a build on TBB ignores it until told to apply its
// default. Without the variable nothing changes. OpenCV reads the value once
// per process.
void apply_opencv_thread_setting();

// The same, done on the first call only. It is also done as the program or
// module that holds this code starts; the parallel loops of the detection call
// it too, which keeps this code in every program that detects.
void apply_opencv_thread_setting_once();

}  // namespace camaralumo
