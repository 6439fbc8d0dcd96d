#include "camera/vision/qr_passes.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "camera/vision/qr_reader.h"

namespace camaralumo {

cv::Mat qr_grey(const cv::Mat& frame) {
    if (frame.empty() || frame.depth() != CV_8U || frame.dims != 2)
        throw std::invalid_argument("QR: se esperaba una imagen de 8 bits");
    cv::Mat grey;
    switch (frame.channels()) {
        case 1:
            grey = frame;
            break;
        case 3:
            cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
            break;
        case 4:
            cv::cvtColor(frame, grey, cv::COLOR_BGRA2GRAY);
            break;
        default:
            throw std::invalid_argument("QR: número de canales no admitido");
    }
    // Whole rows of exactly the image's width (a region of a larger frame is copied).
    return grey.isContinuous() ? grey : grey.clone();
}

cv::Mat qr_pass_image(const cv::Mat& grey, int pass) {
    if (pass <= 0) return grey;
    cv::Mat binary;
    if (pass == 1) {
        cv::threshold(grey, binary, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    } else {
        // Neighbourhoods a sixteenth of the shorter side wide (at least 31 px):
        // several modules of a code that fills a fair part of the picture.
        const int block = std::max(31, std::min(grey.cols, grey.rows) / 16) | 1;
        cv::adaptiveThreshold(grey, binary, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY,
                              block, 5);
    }
    return binary;
}

// The passes around each library's decode_grey (qr_reader.cpp, qr_reader_zbar.cpp).
QrReading QrReader::read(const cv::Mat& frame) const {
    const cv::Mat grey = qr_grey(frame);
    QrReading reading;
    for (int pass = 0; pass < kPasses && reading.text.empty(); ++pass)
        reading = decode_grey(qr_pass_image(grey, pass));
    return reading;
}

QrReading QrReader::read_pass(const cv::Mat& frame, int pass) const {
    if (pass < 0 || pass >= kPasses) throw std::invalid_argument("QR: pasada inexistente");
    return decode_grey(qr_pass_image(qr_grey(frame), pass));
}

}  // namespace camaralumo
