#include "runtime/quality_control.h"

namespace camaralumo {
namespace {

// The switches are whole numbers in the file: any non-zero value is on.
bool switched_on(const RuntimeConfig& cfg, const char* key) {
    return cfg.whole(key) != 0;
}

}  // namespace

QualityControl quality_from_config(const RuntimeConfig& cfg) {
    QualityControl qc;
    QualitySettings& q = qc.quality;
    q.edge_enabled = switched_on(cfg, "qc_edge_enabled");
    q.edge_min_pct = cfg.real("qc_edge_min_pct");
    q.edge_tol_px = static_cast<int>(cfg.whole("qc_edge_tol_px"));
    q.solid_enabled = switched_on(cfg, "qc_solid_enabled");
    q.solid_max_inside_std = cfg.real("qc_solid_max_inside_std");
    q.solid_max_inside_edge_den = cfg.real("qc_solid_max_inside_edge_den");
    q.contrast_enabled = switched_on(cfg, "qc_contrast_enabled");
    q.contrast_min_diff = cfg.real("qc_contrast_min_diff");
    q.contrast_inside_darker = switched_on(cfg, "qc_contrast_inside_darker");
    q.circularity_enabled = switched_on(cfg, "qc_circularity_enabled");
    q.circularity_min = cfg.real("qc_circularity_min");
    q.axis_ratio_enabled = switched_on(cfg, "qc_axis_ratio_enabled");
    q.axis_ratio_min = cfg.real("qc_axis_ratio_min");
    q.ring_width_px = static_cast<int>(cfg.whole("qc_ring_width_px"));
    q.inner_shrink_px = static_cast<int>(cfg.whole("qc_inner_shrink_px"));
    qc.debug_overlay = cfg.whole("qc_debug_overlay");
    qc.refine_subpixel = cfg.flag("refinamiento_subpixel");
    return qc;
}

}  // namespace camaralumo
