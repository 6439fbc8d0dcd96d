#include "camera/vision/qr_reader.h"

// The reader of a build without a QR decoding library (neither zxing-cpp nor
// ZBar): frames are checked as by the real readers, and no code is ever found,
// so a host's request ends by its time-out.
namespace camaralumo {

struct QrReader::Settings {};

QrReader::QrReader() = default;
QrReader::~QrReader() = default;

bool QrReader::decoding_available() {
    return false;
}

QrReading QrReader::decode_grey(const cv::Mat&) const {
    return {};
}

}  // namespace camaralumo
