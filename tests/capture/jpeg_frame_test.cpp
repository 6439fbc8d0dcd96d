// The frame size read from a JPEG's header, and the pixel bound of a source.
#include "camera/capture/jpeg_frame.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

namespace camaralumo {
namespace {

std::string encode(int width, int height, std::vector<int> params = {}) {
    std::vector<uchar> bytes;
    cv::imencode(".jpg", cv::Mat(height, width, CV_8UC3, cv::Scalar(40, 90, 200)), bytes, params);
    return std::string(bytes.begin(), bytes.end());
}

TEST(JpegFrame, SizeComesFromTheFrameHeader) {
    const std::string baseline = encode(321, 123);
    const std::string progressive = encode(64, 48, {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
    const size_t sof = baseline.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    // Fill bytes before a marker are allowed.
    const std::string filled = baseline.substr(0, 2) + "\xFF\xFF" + baseline.substr(2);
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::pair<int, int>> size;
    } cases[] = {
        {"baseline", baseline, std::pair{321, 123}},
        {"progressive", progressive, std::pair{64, 48}},
        {"fill bytes", filled, std::pair{321, 123}},
        {"cut inside the frame header", baseline.substr(0, sof + 6), std::nullopt},
        {"cut before it", baseline.substr(0, sof), std::nullopt},
        {"no start of image", baseline.substr(2), std::nullopt},
        {"not a JPEG", "esto no es una imagen", std::nullopt},
        {"empty", "", std::nullopt},
        {"image data before any frame header", std::string("\xFF\xD8\xFF\xDA\x00\x02\xFF\xD9", 8),
         std::nullopt},
        {"segment length below two", std::string("\xFF\xD8\xFF\xE0\x00\x01\xFF\xC0", 8),
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<JpegSize> got = jpeg_frame_size(c.bytes);
        ASSERT_EQ(got.has_value(), c.size.has_value());
        if (got) {
            EXPECT_EQ(std::pair(got->width, got->height), *c.size);
        }
    }
}

// The same bytes with the frame marker's code replaced.
std::string with_frame_marker(std::string jpeg, unsigned char code) {
    const size_t sof = jpeg.find("\xFF\xC0");
    if (sof != std::string::npos) jpeg[sof + 1] = static_cast<char>(code);
    return jpeg;
}

// A minimal JPEG: start of image, a baseline frame header of 8x8 pixels and
// one component, then each scan (a scan header and its entropy-coded bytes),
// then end of image.
std::string scans_jpeg(const std::vector<std::string>& entropy_data) {
    std::string out("\xFF\xD8\xFF\xC0\x00\x0B\x08\x00\x08\x00\x08\x01\x01\x11\x00", 15);
    for (const std::string& data : entropy_data)
        out += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10) + data;
    return out + "\xFF\xD9";
}

TEST(JpegFrame, OnlySequentialHuffmanJpegsWithFewScansAreDecoded) {
    const std::string baseline = encode(64, 48);
    const std::string progressive = encode(64, 48, {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
    // Stuffed zeros and restart markers inside entropy-coded data are no markers.
    const std::string tricky_data("\x12\xFF\x00\x34\xFF\xD3\x56\xFF\xFF\xFF\x00", 11);
    const std::string too_many = "Imagen JPEG descartada: mas de 4 barridos (SOS)";
    struct Case {
        const char* name;
        std::string bytes;
        unsigned frame_marker;
        int scans;
        std::optional<std::string> refusal;
    } cases[] = {
        {"baseline", baseline, 0xC0, 1, std::nullopt},
        {"extended sequential", with_frame_marker(baseline, 0xC1), 0xC1, 1, std::nullopt},
        {"progressive", progressive, 0xC2, kMaxJpegScans + 1,
         "Imagen JPEG descartada: codificacion progresiva no admitida (solo JPEG secuencial "
         "basico o extendido)"},
        {"lossless", with_frame_marker(baseline, 0xC3), 0xC3, 1,
         "Imagen JPEG descartada: codificacion sin perdidas no admitida (solo JPEG secuencial "
         "basico o extendido)"},
        {"hierarchical", with_frame_marker(baseline, 0xC5), 0xC5, 1,
         "Imagen JPEG descartada: codificacion jerarquica no admitida (solo JPEG secuencial "
         "basico o extendido)"},
        {"arithmetic", with_frame_marker(baseline, 0xC9), 0xC9, 1,
         "Imagen JPEG descartada: codificacion aritmetica no admitida (solo JPEG secuencial "
         "basico o extendido)"},
        {"four scans", scans_jpeg({tricky_data, tricky_data, "", tricky_data}), 0xC0, 4,
         std::nullopt},
        {"five scans", scans_jpeg({tricky_data, "", tricky_data, "", tricky_data}), 0xC0,
         kMaxJpegScans + 1, too_many},
        {"thousands of scans", scans_jpeg(std::vector<std::string>(5000, "\x01")), 0xC0,
         kMaxJpegScans + 1, too_many},
        {"cut inside the entropy-coded data", baseline.substr(0, baseline.size() - 40), 0xC0, 1,
         std::nullopt},
        {"cut after the frame header", scans_jpeg({}).substr(0, 15), 0xC0, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<JpegLayout> layout = jpeg_layout(c.bytes);
        ASSERT_TRUE(layout.has_value());
        EXPECT_EQ(layout->frame_marker, c.frame_marker);
        EXPECT_EQ(layout->scans, c.scans);
        EXPECT_EQ(jpeg_refusal(*layout, 1 << 20), c.refusal);
        const std::optional<JpegSize> size = jpeg_frame_size(c.bytes);
        ASSERT_TRUE(size.has_value());
        EXPECT_EQ(std::pair(layout->size.width, layout->size.height),
                  std::pair(size->width, size->height));
    }
    // The size bound applies as before, after the coding.
    const std::optional<JpegLayout> layout = jpeg_layout(encode(321, 123));
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(jpeg_refusal(*layout, 321 * 123), std::nullopt);
    EXPECT_EQ(jpeg_refusal(*layout, 321 * 123 - 1), oversize_frame_text({321, 123}, 321 * 123 - 1));
    EXPECT_FALSE(jpeg_layout("esto no es una imagen").has_value());
}

TEST(JpegFrame, PixelBoundFollowsTheLargestJpegAndTheConfiguredSize) {
    EXPECT_EQ(max_frame_pixels(16777216, 720, 540), 16777216);
    EXPECT_EQ(max_frame_pixels(1048576, 1920, 1200), 4LL * 1920 * 1200);
    EXPECT_EQ(max_frame_pixels(-5, 0, 0), 0);
    EXPECT_EQ(max_frame_pixels(0, 1 << 30, 1 << 30), 4LL * 65535 * 65535) << "no overflow";
    EXPECT_EQ(oversize_frame_text({16000, 16000}, 16777216),
              "Imagen JPEG de 16000x16000 pixeles descartada: supera el limite de 16777216 "
              "pixeles");
}

}  // namespace
}  // namespace camaralumo
