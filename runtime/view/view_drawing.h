#pragma once
// What the camera view draws on each frame before showing it: with circle
// recognition on, the accepted circles and one status line per circle (one or
// two circles) or thin outlines only (three or more); with it off, the centre
// cross, the guide circle and two status lines about the camera.
#include <opencv2/core/mat.hpp>
#include <string>
#include <vector>

#include "camera/core/runtime_config.h"
#include "camera/vision/circle_detection.h"
#include "camera/vision/overlay_drawing.h"
#include "camera/vision/subpixel_refinement.h"
#include "runtime/quality_control.h"

namespace camaralumo {

// Values of one open view: fixed when it opens (the configuration does not
// change while a view is open).
struct ViewLook {
    Colour detector_color_1{0, 255, 255};
    Colour detector_color_2{255, 0, 255};
    Colour cross_color{0, 0, 255};
    double cross_thickness = 1;
    double circle_diameter = 120;
    Colour circle_color{0, 255, 0};
    double circle_thickness = 1;
    bool show_hud = true;
    double configured_fps = 0;  // the `fps` setting
    double exposure = 0;        // as the source reported them when the view opened
    double gain = 0;
};

// The instantaneous rate between two consecutive frames, without smoothing,
// from wall-clock times; a time that does not move forward keeps the old rate.
class MeasuredRate {
  public:
    double value() const { return value_; }  // 0.0 until two frames were seen
    void tick(double wall_s) {
        if (previous_ > 0.0 && wall_s > previous_) value_ = 1.0 / (wall_s - previous_);
        previous_ = wall_s;
    }

  private:
    double previous_ = 0.0;
    double value_ = 0.0;
};

ViewLook view_look_from_config(const RuntimeConfig& cfg, double exposure, double gain);

// Draws the circles of `found` and gives their status lines (none for three or
// more). With `refined` (one per accepted circle) the lines give the sub-pixel
// offsets with two decimals instead of the whole-pixel ones.
std::vector<HudEntry> draw_recognised_circles(cv::Mat& frame, const DetectionResult& found,
                                              const ViewLook& look, bool debug_overlay,
                                              const std::vector<RefinedCircle>* refined = nullptr);

// Recognition mode on one frame: detects with `hough` and `qc`, refines the
// centres when qc.refine_subpixel is on, draws the circles and gives their
// status lines.
std::vector<HudEntry> draw_recognition(cv::Mat& frame, const HoughSettings& hough,
                                       const QualityControl& qc, const ViewLook& look);

// Draws the centre cross and guide circle and gives the two camera lines (none
// when the HUD is off). `measured_fps` is the rate between the two frames before.
std::vector<HudEntry> draw_guides(cv::Mat& frame, const ViewLook& look, double measured_fps);

// "Dimension: 720x540  @  29.9 fps (30)"
std::string dimension_line(int width, int height, double measured_fps, double configured_fps);
// "Exposicion: 10.0   Ganancia: 2.5"
std::string exposure_line(double exposure, double gain);

// The whole drawing of one frame in place, the status panel included. With
// recognition on, a failing detection is logged at debug level and the frame
// stays bare; with qc.refine_subpixel the status lines give refined offsets.
void draw_view_frame(cv::Mat& frame, bool recognition, const HoughSettings& hough,
                     const QualityControl& qc, const ViewLook& look, double measured_fps);

}  // namespace camaralumo
