#include <opencv2/core.hpp>
#include <stdexcept>

#include "camera/vision/qr_reader.h"

// The reader of a build without zxing-cpp (the Windows build while Debian's
// mirror cannot serve its source): frames are checked as by the real reader,
// and no code is ever found, so a host's request ends by its time-out.
namespace camaralumo {

struct QrReader::Settings {};

QrReader::QrReader() = default;
QrReader::~QrReader() = default;

bool QrReader::decoding_available() {
    return false;
}

QrReading QrReader::read(const cv::Mat& frame) const {
    if (frame.empty() || frame.depth() != CV_8U || frame.dims != 2)
        throw std::invalid_argument("QR: se esperaba una imagen de 8 bits");
    const int channels = frame.channels();
    if (channels != 1 && channels != 3 && channels != 4)
        throw std::invalid_argument("QR: número de canales no admitido");
    return {};
}

}  // namespace camaralumo
