#pragma once
// Guides drawn on camera frames in place: a cross through the image centre, a
// guide circle around it and a semi-transparent box of coloured text lines.
// Each operation gives back the frame it drew on.
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "camera/core/runtime_config.h"

namespace camaralumo {

// One line of the heads-up box: ASCII text and its colour.
struct HudEntry {
    std::string text;
    Colour colour;
};

// Lines through column width/2 and row height/2 over the whole image;
// the thickness is cut to a whole number, at least 1.
cv::Mat& draw_center_cross(cv::Mat& frame, Colour colour = {0, 0, 255}, double thickness = 1);

// Circle outline of radius (diameter cut to a whole number) / 2, at least 1,
// around the image centre.
cv::Mat& draw_center_circle(cv::Mat& frame, double diameter = 120, Colour colour = {0, 255, 0},
                            double thickness = 1);

// A black box blended at `opacity` with one text line per entry. No entries:
// the frame is left untouched.
cv::Mat& draw_colored_hud(cv::Mat& frame, const std::vector<HudEntry>& entries,
                          cv::Point origin = {10, 10}, double opacity = 0.4);

}  // namespace camaralumo
