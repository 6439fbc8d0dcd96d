#include "camera/capture/jpeg_frame.h"

#include <algorithm>

namespace camaralumo {

namespace {

constexpr size_t npos = std::string_view::npos;

unsigned byte_at(std::string_view s, size_t i) {
    return static_cast<unsigned char>(s[i]);
}

// Start-of-frame markers: C0..CF but for DHT (C4), JPG (C8) and DAC (CC).
bool is_start_of_frame(unsigned marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Markers without a length: TEM and the restart markers.
bool is_standalone(unsigned marker) {
    return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);
}

// Where the code of the next marker at or after `pos` is, as a decoder looks
// for it after a segment: anything up to an FF byte is skipped (entropy-coded
// data, or bytes a decoder passes over), fill FF bytes too, and FF 00 is a
// stuffed zero, not a marker. npos when the bytes end first.
size_t next_marker_code(std::string_view jpeg, size_t pos) {
    for (;;) {
        pos = jpeg.find('\xFF', pos);
        if (pos == npos) return npos;
        while (pos < jpeg.size() && byte_at(jpeg, pos) == 0xFF) ++pos;
        if (pos >= jpeg.size()) return npos;
        if (byte_at(jpeg, pos) != 0x00) return pos;
        ++pos;
    }
}

// Counts the scans after the frame header, up to the end of image, the end of
// the bytes or kMaxJpegScans + 1. It finds markers the way a decoder does, so
// that no scan the decoder would read goes uncounted.
int count_scans(std::string_view jpeg, size_t pos) {
    int scans = 0;
    while ((pos = next_marker_code(jpeg, pos)) != npos) {
        const unsigned marker = byte_at(jpeg, pos++);
        if (is_standalone(marker)) continue;
        if (marker == 0xD9 || marker == 0xD8) break;  // end of image, or a new one
        if (marker == 0xDA && ++scans > kMaxJpegScans) break;
        if (pos + 2 > jpeg.size()) break;
        const size_t length = (byte_at(jpeg, pos) << 8) | byte_at(jpeg, pos + 1);
        pos += std::max<size_t>(length, 2);
    }
    return scans;
}

// The first frame header, reached through well-formed segments only: a JPEG
// whose size cannot be read this way is not decoded at all.
std::optional<JpegLayout> walk(std::string_view jpeg, bool with_scans) {
    if (jpeg.size() < 4 || byte_at(jpeg, 0) != 0xFF || byte_at(jpeg, 1) != 0xD8) return {};
    size_t pos = 2;
    for (;;) {
        // A marker: one or more FF bytes, then its code.
        if (pos >= jpeg.size() || byte_at(jpeg, pos) != 0xFF) return {};
        while (pos < jpeg.size() && byte_at(jpeg, pos) == 0xFF) ++pos;
        if (pos >= jpeg.size()) return {};
        const unsigned marker = byte_at(jpeg, pos++);
        if (is_standalone(marker)) continue;
        // Image data or its end before any frame header: no size.
        if (marker == 0xDA || marker == 0xD9 || marker == 0xD8) return {};
        if (pos + 2 > jpeg.size()) return {};
        const size_t length = (byte_at(jpeg, pos) << 8) | byte_at(jpeg, pos + 1);
        if (length < 2) return {};
        if (is_start_of_frame(marker)) {
            // Length, precision, height, width.
            if (length < 7 || pos + 7 > jpeg.size()) return {};
            JpegLayout layout;
            layout.size = {
                static_cast<int>((byte_at(jpeg, pos + 5) << 8) | byte_at(jpeg, pos + 6)),
                static_cast<int>((byte_at(jpeg, pos + 3) << 8) | byte_at(jpeg, pos + 4))};
            layout.frame_marker = marker;
            if (with_scans) layout.scans = count_scans(jpeg, pos + length);
            return layout;
        }
        pos += length;
    }
}

const char* coding_name(unsigned frame_marker) {
    switch (frame_marker) {
        case 0xC2:
            return "progresiva";
        case 0xC3:
            return "sin perdidas";
        case 0xC9:
            return "aritmetica";
        case 0xCA:
            return "progresiva aritmetica";
        case 0xCB:
            return "sin perdidas aritmetica";
        default:
            return "jerarquica";
    }
}

}  // namespace

std::optional<JpegSize> jpeg_frame_size(std::string_view jpeg) {
    const std::optional<JpegLayout> layout = walk(jpeg, false);
    if (!layout) return {};
    return layout->size;
}

std::optional<JpegLayout> jpeg_layout(std::string_view jpeg) {
    return walk(jpeg, true);
}

std::optional<std::string> jpeg_refusal(const JpegLayout& layout, std::int64_t max_pixels) {
    if (layout.frame_marker != 0xC0 && layout.frame_marker != 0xC1)
        return std::string("Imagen JPEG descartada: codificacion ") +
               coding_name(layout.frame_marker) +
               " no admitida (solo JPEG secuencial basico o extendido)";
    if (static_cast<std::int64_t>(layout.size.width) * layout.size.height > max_pixels)
        return oversize_frame_text(layout.size, max_pixels);
    if (layout.scans > kMaxJpegScans)
        return "Imagen JPEG descartada: mas de " + std::to_string(kMaxJpegScans) +
               " barridos (SOS)";
    return {};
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
