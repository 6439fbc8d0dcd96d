#include "camera/capture/jpeg_frame.h"

#include <algorithm>

namespace camaralumo {

namespace {

unsigned byte_at(std::string_view s, size_t i) {
    return static_cast<unsigned char>(s[i]);
}

// Start-of-frame markers: C0..CF but for DHT (C4), JPG (C8) and DAC (CC).
bool is_start_of_frame(unsigned marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Where the first start-of-frame segment's height (two bytes, then the
// width's two) starts.
std::optional<size_t> frame_size_offset(std::string_view jpeg) {
    if (jpeg.size() < 4 || byte_at(jpeg, 0) != 0xFF || byte_at(jpeg, 1) != 0xD8) return {};
    size_t pos = 2;
    for (;;) {
        // A marker: one or more FF bytes, then its code.
        if (pos >= jpeg.size() || byte_at(jpeg, pos) != 0xFF) return {};
        while (pos < jpeg.size() && byte_at(jpeg, pos) == 0xFF) ++pos;
        if (pos >= jpeg.size()) return {};
        const unsigned marker = byte_at(jpeg, pos++);
        // Markers without a length: TEM and the restart markers.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        // Image data or its end before any frame header: no size.
        if (marker == 0xDA || marker == 0xD9 || marker == 0xD8) return {};
        if (pos + 2 > jpeg.size()) return {};
        const size_t length = (byte_at(jpeg, pos) << 8) | byte_at(jpeg, pos + 1);
        if (length < 2) return {};
        if (is_start_of_frame(marker)) {
            // Length, precision, height, width.
            if (length < 7 || pos + 7 > jpeg.size()) return {};
            return pos + 3;
        }
        pos += length;
    }
}

}  // namespace

std::optional<JpegSize> jpeg_frame_size(std::string_view jpeg) {
    const std::optional<size_t> at = frame_size_offset(jpeg);
    if (!at) return {};
    const size_t i = *at;
    return JpegSize{static_cast<int>((byte_at(jpeg, i + 2) << 8) | byte_at(jpeg, i + 3)),
                    static_cast<int>((byte_at(jpeg, i) << 8) | byte_at(jpeg, i + 1))};
}

std::int64_t max_frame_pixels(std::int64_t max_frame_bytes, std::int64_t width,
                              std::int64_t height) {
    const std::int64_t configured =
        std::clamp<std::int64_t>(width, 0, 65535) * std::clamp<std::int64_t>(height, 0, 65535) * 4;
    return std::max(std::max<std::int64_t>(max_frame_bytes, 0), configured);
}

std::string oversize_frame_text(const JpegSize& size, std::int64_t max_pixels) {
    return "Imagen JPEG de " + std::to_string(size.width) + "x" + std::to_string(size.height) +
           " pixeles descartada: supera el limite de " + std::to_string(max_pixels) + " pixeles";
}

}  // namespace camaralumo
