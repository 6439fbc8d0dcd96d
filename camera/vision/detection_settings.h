#pragma once
// The overlay record and the readers that fill the detection and overlay
// records from a configuration map (a loaded file, or a form's values laid over
// it). No image library: both programs and their tools use them.
#include "camera/core/runtime_config.h"
#include "camera/vision/hough_settings.h"
#include "camera/vision/quality_settings.h"

namespace camaralumo {

// Guides and mark colours of the preview image.
struct OverlaySettings {
    Colour cross_color{0, 0, 255};
    int cross_thickness = 1;
    Colour circle_color{0, 255, 0};
    int circle_diameter = 120;
    int circle_thickness = 1;
    Colour detector_color_1{0, 255, 255};
    Colour detector_color_2{255, 0, 255};
    friend bool operator==(const OverlaySettings&, const OverlaySettings&) = default;
};

// Each entry from its key (hc_*, qc_*, the overlay keys); an absent key or a
// value that does not fit gives the record's default. The quality switches
// take flags as well as the loader's whole numbers (non-zero is on).
HoughSettings hough_from_config(const RuntimeConfig& config);
QualitySettings quality_from_config(const RuntimeConfig& config);
OverlaySettings overlay_from_config(const RuntimeConfig& config);
// Whether the preview measures sub-pixel centres (refinamiento_subpixel).
bool refinement_from_config(const RuntimeConfig& config);

}  // namespace camaralumo
