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
