#pragma once
// The quality tests of circle detection as a plain record, without any image
// library, so that the runtime's command handling can hold and replace them.
namespace camaralumo {

struct QualitySettings {
    bool edge_enabled = true;
    double edge_min_pct = 0.65;
    int edge_tol_px = 2;  // at least 1
    bool solid_enabled = false;
    double solid_max_inside_std = 18.0;
    double solid_max_inside_edge_den = 0.04;
    bool contrast_enabled = true;
    double contrast_min_diff = 18.0;
    bool contrast_inside_darker = true;
    bool circularity_enabled = false;
    double circularity_min = 0.8;
    bool axis_ratio_enabled = false;
    double axis_ratio_min = 0.85;
    int ring_width_px = 4;    // at least 1
    int inner_shrink_px = 2;  // at least 0
};

}  // namespace camaralumo
