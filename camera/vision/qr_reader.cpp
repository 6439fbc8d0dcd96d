#include "camera/vision/qr_reader.h"

// Results give their text as UTF-8 std::string.
#define ZX_USE_UTF8 1
#include <ZXing/DecodeHints.h>
#include <ZXing/ImageView.h>
#include <ZXing/ReadBarcode.h>

#include <opencv2/imgproc.hpp>
#include <stdexcept>

namespace camaralumo {

struct QrReader::Settings {
    ZXing::DecodeHints hints;
};

QrReader::QrReader() : settings_(std::make_unique<Settings>()) {
    ZXing::DecodeHints& h = settings_->hints;
    h.setFormats(ZXing::BarcodeFormat::QRCode);
    h.setTryHarder(true);
    h.setTryRotate(true);
    h.setMaxNumberOfSymbols(1);
}

QrReader::~QrReader() = default;

bool QrReader::decoding_available() {
    return true;
}

QrReading QrReader::read(const cv::Mat& frame) const {
    if (frame.empty() || frame.depth() != CV_8U || frame.dims != 2)
        throw std::invalid_argument("QR: se esperaba una imagen de 8 bits");
    // The library's own colour conversion costs more than OpenCV's; it gets grey.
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
    const ZXing::ImageView view(grey.data, grey.cols, grey.rows, ZXing::ImageFormat::Lum,
                                static_cast<int>(grey.step[0]));
    const ZXing::Result found = ZXing::ReadBarcode(view, settings_->hints);
    QrReading reading;
    if (!found.isValid()) return reading;
    reading.text = found.text();
    // The library gives the corners in the code's own orientation, starting at
    // the corner with the top-left finder pattern, as the callers want them.
    for (const auto& p : found.position()) reading.corners.emplace_back(p.x, p.y);
    return reading;
}

}  // namespace camaralumo
