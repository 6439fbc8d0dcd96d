#pragma once
// Recording of the camera view: `make_writer` turns the `out` setting into a
// file and finds a codec that OpenCV's video writer can open, trying the
// requested `fourcc` first and then a fixed table.
#include <filesystem>
#include <memory>
#include <opencv2/core/types.hpp>
#include <opencv2/videoio.hpp>
#include <string>
#include <vector>

#include "camera/core/runtime_config.h"

namespace camaralumo {

struct WriterCandidate {
    std::string fourcc;
    std::filesystem::path path;
    friend bool operator==(const WriterCandidate&, const WriterCandidate&) = default;
};

// `$NAME`, `${NAME}` and `%NAME%` replaced by the variable's value (unknown
// names stay as written), and a leading "~" by the home folder.
std::string expand_user_and_variables(const std::string& text);

// "Camara %Y-%m-%d_%H-%M-%S.mp4" in local time.
std::string default_recording_name();

// The file `out` (already trimmed, not empty) records into: a folder (trailing
// separator or an existing folder) is created and gets the default name; any
// other path gets its parent created; ".mp4" is added when there is no
// extension. Folder creation failures throw std::filesystem::filesystem_error.
std::filesystem::path recording_path(const std::string& out);

// The (code, path) pairs to try, in order, without repeats (compared without
// regard to case): the requested code on the path itself, then by extension,
// then MP4V .mp4, MJPG .avi, XVID .avi on the same stem.
std::vector<WriterCandidate> writer_candidates(const std::filesystem::path& path,
                                               const std::string& fourcc);

// An open writer for colour frames of `size` at `fps` (at least 1.0), or null
// when `out` is empty or no candidate opens (then recording is off, with a
// warning).
std::unique_ptr<cv::VideoWriter> make_writer(const RuntimeConfig& config, double fps,
                                             cv::Size size);

}  // namespace camaralumo
