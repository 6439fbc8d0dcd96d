#pragma once
// Finding and decoding one QR code in a camera frame. Which library decodes is
// this reader's business alone; callers get the text and the corner points.
#include <memory>
#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>
#include <string>
#include <vector>

namespace camaralumo {

struct QrReading {
    // Decoded text as UTF-8; empty when no code could be read.
    std::string text;
    // Corners of the code as printed: top-left, top-right, bottom-right,
    // bottom-left, in image pixels (x right, y down), whatever the code's
    // rotation in the image. Empty when no code was found.
    std::vector<cv::Point2d> corners;
};

class QrReader {
  public:
    QrReader();
    ~QrReader();
    QrReader(const QrReader&) = delete;
    QrReader& operator=(const QrReader&) = delete;

    // Reads the first QR code of an 8-bit frame with 1 (grey), 3 (BGR) or 4
    // (BGRA) channels, in every pass until one reads it (qr_passes.h: the
    // frame grey, then made black and white two ways). Throws
    // std::invalid_argument for any other image.
    QrReading read(const cv::Mat& frame) const;

    // One pass of read(), 0 to kPasses - 1: a caller that tries every frame
    // spreads the passes over several frames, each costing one decode.
    static constexpr int kPasses = 3;
    QrReading read_pass(const cv::Mat& frame, int pass) const;

    // False in a build without a QR decoding library: read() then never
    // finds a code.
    static bool decoding_available();

  private:
    // The decoding library on a packed 8-bit grey image.
    QrReading decode_grey(const cv::Mat& grey) const;

    struct Settings;
    std::unique_ptr<Settings> settings_;
};

}  // namespace camaralumo
