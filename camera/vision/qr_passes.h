#pragma once
// The images a QR reader hands its decoding library, whichever library it is:
// the frame made grey, then, for the blurred, noisy frames on which the
// libraries' own thresholds give up, the grey image made black and white.
#include <opencv2/core/mat.hpp>

namespace camaralumo {

// A packed 8-bit grey copy (or view) of an 8-bit frame of 1, 3 (BGR) or 4
// (BGRA) channels. Throws std::invalid_argument for any other image.
cv::Mat qr_grey(const cv::Mat& frame);

// Pass 0: the grey image itself; 1: black and white by one threshold for the
// whole picture (Otsu's); 2: by the mean of each neighbourhood (uneven light).
cv::Mat qr_pass_image(const cv::Mat& grey, int pass);

}  // namespace camaralumo
