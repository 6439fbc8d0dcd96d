#pragma once
// The frame size, coding and scans of a JPEG, read from its markers without
// decoding it, and the largest frame a Leuze source decodes. A few hundred
// bytes of JPEG can claim a frame of gigabytes, and a progressive, arithmetic
// or lossless one of a few megabytes can take minutes to decode: both are
// checked before any decoding.
// No dependency beyond the standard library (it is also built for fuzzing).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace camaralumo {

struct JpegSize {
    int width = 0;
    int height = 0;
};

// Width and height from the first start-of-frame segment; absent when the
// bytes do not start like a JPEG or end before that segment.
std::optional<JpegSize> jpeg_frame_size(std::string_view jpeg);

// The most scans a decoded JPEG may have: a sequential JPEG codes each of its
// at most four components in one scan (ITU-T T.81, B.2.3).
inline constexpr int kMaxJpegScans = 4;

struct JpegLayout {
    JpegSize size;
    // Code of the first start-of-frame marker (ITU-T T.81, table B.1): 0xC0
    // baseline, 0xC1 extended sequential, 0xC2 progressive, 0xC3 lossless,
    // 0xC5..0xC7 hierarchical, 0xC9..0xCF arithmetic.
    unsigned frame_marker = 0;
    // Start-of-scan markers (SOS) found, counted up to kMaxJpegScans + 1.
    int scans = 0;
};

// The first frame header and the scans of a JPEG; absent like
// jpeg_frame_size. Scans are counted up to where the bytes end.
std::optional<JpegLayout> jpeg_layout(std::string_view jpeg);

// Why a JPEG is not decoded: a coding other than sequential Huffman
// (baseline or extended), more than kMaxJpegScans scans, or more pixels than
// `max_pixels`. Absent when it may be decoded.
std::optional<std::string> jpeg_refusal(const JpegLayout& layout, std::int64_t max_pixels);

// The pixel bound of a source: as many pixels as `max_frame_bytes` (the
// largest accepted JPEG) has bytes, and never less than four times the
// configured frame size, so a camera sending more than configured still works.
std::int64_t max_frame_pixels(std::int64_t max_frame_bytes, std::int64_t width,
                              std::int64_t height);

// The text of a frame beyond the bound, for last_error.
std::string oversize_frame_text(const JpegSize& size, std::int64_t max_pixels);

}  // namespace camaralumo
