#include <zbar.h>

#include <memory>
#include <new>

#include "camera/text/utf8.h"
#include "camera/vision/qr_reader.h"

// The reader of the Windows build, on ZBar (zxing-cpp's source is not to be
// had for that build). The calls and the configuration names are those of
// ZBar's own header, zbar.h (0.23), which puts them in namespace zbar for C++.
namespace camaralumo {

struct QrReader::Settings {};

QrReader::QrReader() = default;
QrReader::~QrReader() = default;

bool QrReader::decoding_available() {
    return true;
}

namespace {

struct ScannerDeleter {
    void operator()(zbar::zbar_image_scanner_t* s) const { zbar::zbar_image_scanner_destroy(s); }
};
struct ImageDeleter {
    void operator()(zbar::zbar_image_t* i) const { zbar::zbar_image_destroy(i); }
};

}  // namespace

QrReading QrReader::decode_grey(const cv::Mat& grey) const {
    // A scanner keeps the state of one scan; one per call (its creation costs
    // nothing next to a scan) keeps reading safe from several threads.
    std::unique_ptr<zbar::zbar_image_scanner_t, ScannerDeleter> scanner(
        zbar::zbar_image_scanner_create());
    std::unique_ptr<zbar::zbar_image_t, ImageDeleter> image(zbar::zbar_image_create());
    if (!scanner || !image) throw std::bad_alloc();
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    // Bytes without a declared character set come raw (ZBar would try
    // Shift-JIS before UTF-8 on them); utf8_or_latin1 chooses.
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_BINARY, 1);
    zbar::zbar_image_set_format(image.get(), zbar_fourcc('Y', '8', '0', '0'));
    zbar::zbar_image_set_size(image.get(), static_cast<unsigned>(grey.cols),
                              static_cast<unsigned>(grey.rows));
    // The frame outlives the image; no clean-up handler.
    zbar::zbar_image_set_data(image.get(), grey.data, grey.total(), nullptr);

    QrReading reading;
    if (zbar::zbar_scan_image(scanner.get(), image.get()) <= 0) return reading;
    const zbar::zbar_symbol_t* symbol = zbar::zbar_image_first_symbol(image.get());
    for (; symbol; symbol = zbar::zbar_symbol_next(symbol))
        if (zbar::zbar_symbol_get_type(symbol) == zbar::ZBAR_QRCODE) break;
    if (!symbol) return reading;
    reading.text = utf8_or_latin1(
        std::string(zbar::zbar_symbol_get_data(symbol), zbar::zbar_symbol_get_data_length(symbol)));
    // ZBar lists a QR code's corners as the code's top-left, bottom-left,
    // bottom-right, top-right (its decoder's bounding box, in the code's own
    // orientation); callers want top-left, top-right, bottom-right, bottom-left.
    if (zbar::zbar_symbol_get_loc_size(symbol) == 4) {
        for (const unsigned i : {0u, 3u, 2u, 1u})
            reading.corners.emplace_back(zbar::zbar_symbol_get_loc_x(symbol, i),
                                         zbar::zbar_symbol_get_loc_y(symbol, i));
    }
    return reading;
}

}  // namespace camaralumo
