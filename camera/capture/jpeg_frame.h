#pragma once
// The frame size a JPEG declares, read from its header without decoding it, and
// the largest frame a Leuze source decodes. A few hundred bytes of JPEG can
// claim a frame of gigabytes; the size is checked before any decoding.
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

// The pixel bound of a source: as many pixels as `max_frame_bytes` (the
// largest accepted JPEG) has bytes, and never less than four times the
// configured frame size, so a camera sending more than configured still works.
std::int64_t max_frame_pixels(std::int64_t max_frame_bytes, std::int64_t width,
                              std::int64_t height);

// The text of a frame beyond the bound, for last_error.
std::string oversize_frame_text(const JpegSize& size, std::int64_t max_pixels);

}  // namespace camaralumo
