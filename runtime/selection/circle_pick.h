#pragma once
// The drawing and the arithmetic of the manual mark selection, apart from its
// window: the numbered candidates, the banner and the confirmation, where the
// frame lies in the selection window, which candidate a click picks, and the
// offset that the pick answers.
#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>
#include <optional>
#include <string>
#include <vector>

#include "camera/vision/circle_detection.h"
#include "runtime/cnc_monitor.h"

namespace camaralumo {

inline constexpr const char* SELECTION_WINDOW = "Selecciona circulo";
inline constexpr const char* SELECTION_BANNER =
    "Haz clic sobre el circulo correcto (ESC/Q para cancelar)";
inline constexpr const char* SELECTION_CONFIRMED = "Seleccionado";
// Candidates offered, and their colours (blue, green, red) by number.
inline constexpr size_t SELECTION_MAX_CANDIDATES = 4;
const cv::Scalar& selection_colour(size_t index);

// Where the selection shows the frame: the draw area in desktop pixels (the
// camera window's image rectangle when known, else 100, 100 and the frame's
// size) and the frame's letterbox inside it.
struct SelectionLayout {
    cv::Rect draw_area;
    Letterbox letterbox;
};
SelectionLayout selection_layout(const std::optional<cv::Rect>& camera_image, cv::Size frame);

// The frame pixel under a pixel of the selection window's image; nullopt in
// the bars (right and bottom content edges excluded).
std::optional<cv::Point> window_to_frame(const Letterbox& box, int x, int y);

// The candidate (index into `circles`, at most the first four) whose centre is
// within 1.2 of its radius of `p`; the nearest wins, the lower index on a tie.
std::optional<size_t> pick_circle(const std::vector<Circle>& circles, cv::Point p);

// The picked centre's offset from the frame centre (halves rounded down), in
// image axes, divided by `px_per_mm` unless that is 0 or not a number.
MarkOffset selection_offset(cv::Size frame, const Circle& picked, double px_per_mm);

// The frame with the candidates drawn and numbered, under the banner.
cv::Mat selection_banner_image(const cv::Mat& frame, const std::vector<Circle>& circles);
// The banner image with the pick outlined in green and "Seleccionado".
cv::Mat selection_confirmation_image(const cv::Mat& banner, const Circle& picked);

}  // namespace camaralumo
