#include "camera/vision/qr_reader.h"

// Results give their text as UTF-8 std::string.
#define ZX_USE_UTF8 1
#include <ZXing/DecodeHints.h>
#include <ZXing/ImageView.h>
#include <ZXing/ReadBarcode.h>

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

// The library's own colour conversion costs more than OpenCV's; it gets grey.
QrReading QrReader::decode_grey(const cv::Mat& grey) const {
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
