// Fuzz target for the JPEG marker reader (frame size, coding and scans).
//
// First byte even: the rest is taken as a JPEG; the size and the layout must
// agree, the scans stay within their count, and a JPEG passed for decoding is
// sequential Huffman within the pixel bound.
// First byte odd: the rest is a recipe of a JPEG (frame marker, segments
// before and between scans, scans whose entropy-coded data holds stuffed
// zeros, restart markers and fill bytes); the reader must find the frame
// marker, size and number of scans that were built.
//
// fuzz-args: -max_len=8192
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "camera/capture/jpeg_frame.h"

#define HARNESS __attribute__((no_sanitize("coverage")))

namespace {

using camaralumo::jpeg_frame_size;
using camaralumo::jpeg_layout;
using camaralumo::jpeg_refusal;
using camaralumo::JpegLayout;
using camaralumo::JpegSize;
using camaralumo::kMaxJpegScans;

constexpr std::int64_t kMaxPixels = 1 << 20;

HARNESS void check(bool condition) {
    if (!condition) std::abort();
}

HARNESS void check_layout(std::string_view bytes) {
    const std::optional<JpegSize> size = jpeg_frame_size(bytes);
    const std::optional<JpegLayout> layout = jpeg_layout(bytes);
    check(size.has_value() == layout.has_value());
    if (!layout) return;
    check(size->width == layout->size.width && size->height == layout->size.height);
    check(layout->scans >= 0 && layout->scans <= kMaxJpegScans + 1);
    const std::optional<std::string> refusal = jpeg_refusal(*layout, kMaxPixels);
    if (!refusal) {
        check(layout->frame_marker == 0xC0 || layout->frame_marker == 0xC1);
        check(layout->scans <= kMaxJpegScans);
        check(static_cast<std::int64_t>(layout->size.width) * layout->size.height <= kMaxPixels);
    } else {
        check(!refusal->empty());
    }
}

HARNESS std::string segment(unsigned char marker, std::string_view body) {
    const size_t length = body.size() + 2;
    std::string out = {'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8),
                       static_cast<char>(length & 0xFF)};
    return out + std::string(body);
}

// Entropy-coded bytes that never form a marker: any byte but FF, and FF only
// as a stuffed zero or a restart marker, maybe after fill bytes.
HARNESS std::string entropy_data(uint8_t n, uint8_t seed) {
    std::string out;
    for (uint8_t i = 0; i < n; ++i) {
        const auto b = static_cast<uint8_t>(seed + i * 37);
        switch (b % 5) {
            case 0:
                out += "\xFF";
                out += '\0';
                break;
            case 1:
                out += {'\xFF', static_cast<char>(0xD0 + b % 8)};
                break;
            case 2:
                out += {'\xFF', '\xFF', '\0'};
                break;
            default:
                out += static_cast<char>(b % 0xFF);  // never FF
                break;
        }
    }
    return out;
}

// Frame markers: the start-of-frame codes of ITU-T T.81, table B.1.
constexpr unsigned char kFrameMarkers[] = {0xC0, 0xC1, 0xC2, 0xC3, 0xC5, 0xC6, 0xC7,
                                           0xC9, 0xCA, 0xCB, 0xCD, 0xCE, 0xCF};

HARNESS void recipe(const uint8_t* data, size_t size) {
    if (size < 5) return;
    const unsigned char frame_marker = kFrameMarkers[data[0] % sizeof kFrameMarkers];
    const int width = (data[1] << 4) | (data[2] & 0x0F);
    const int height = (data[2] >> 4) | (data[3] << 4);
    std::string jpeg = "\xFF\xD8";
    jpeg += segment(0xE0, "JFIF");
    std::string frame = {'\x08',
                         static_cast<char>(height >> 8),
                         static_cast<char>(height & 0xFF),
                         static_cast<char>(width >> 8),
                         static_cast<char>(width & 0xFF),
                         '\x01',
                         '\x01',
                         '\x11',
                         '\x00'};
    jpeg += segment(frame_marker, frame);
    int scans = 0;
    for (size_t i = 4; i + 1 < size; i += 2) {
        const uint8_t kind = data[i] % 4;
        const uint8_t n = data[i + 1];
        if (kind == 0) {
            jpeg += segment(0xFE, std::string(n, 'c'));  // comment
        } else if (kind == 1) {
            jpeg += segment(0xDD, "\x00\x04");  // restart interval
        } else {
            jpeg += segment(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6));
            jpeg += entropy_data(n, static_cast<uint8_t>(i));
            ++scans;
        }
    }
    jpeg += "\xFF\xD9";
    const std::optional<JpegLayout> layout = jpeg_layout(jpeg);
    check(layout.has_value());
    check(layout->frame_marker == frame_marker);
    check(layout->size.width == width && layout->size.height == height);
    check(layout->scans == std::min(scans, kMaxJpegScans + 1));
    check_layout(jpeg);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if (data[0] % 2 == 0)
        check_layout(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    else
        recipe(data + 1, size - 1);
    return 0;
}
