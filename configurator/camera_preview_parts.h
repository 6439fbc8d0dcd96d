#pragma once
// The preview parts over the camera worker and the image library: what the
// preview module hands the program, and what tests use in-process.
#include <memory>
#include <opencv2/core/mat.hpp>

#include "configurator/camera_tester.h"
#include "configurator/preview_worker.h"

namespace camaralumo {

// `opener` replaces open_capture when given (tests).
std::shared_ptr<const PreviewParts> camera_preview_parts(PreviewSourceOpener opener = {});

// The bytes of `frame` (8-bit), shared, not copied. An empty frame gives an empty image.
PreviewImage preview_image(cv::Mat frame);
// A view of `image` as a matrix (no copy); it must stay unchanged while used.
cv::Mat mat_view(const PreviewImage& image);

}  // namespace camaralumo
