#include "camera/vision/detection_settings.h"

#include <cmath>

#include "camera/capture/config_values.h"
#include "camera/core/ini_configuracion.h"

namespace camaralumo {
namespace {

namespace cfg = capture_config;

int whole(const RuntimeConfig& config, const std::string& key, int fallback) {
    const long long v = cfg::whole(config, key, fallback);
    if (v < -2147483647LL || v > 2147483647LL) return fallback;
    return static_cast<int>(v);
}

bool flag(const RuntimeConfig& config, const std::string& key, bool fallback) {
    if (!config.contains(key)) return fallback;
    const ConfigValue& v = config.at(key);
    if (const auto* b = std::get_if<bool>(&v)) return *b;
    if (const auto* n = std::get_if<long long>(&v)) return *n != 0;
    if (const auto* d = std::get_if<double>(&v)) return std::isnan(*d) ? fallback : *d != 0;
    if (const auto* s = std::get_if<std::string>(&v)) {
        if (const auto word = parse_flag_word(*s)) return *word;
        if (const auto number = parse_decimal(*s)) return *number != 0;
    }
    return fallback;
}

Colour colour(const RuntimeConfig& config, const std::string& key, Colour fallback) {
    if (!config.contains(key)) return fallback;
    if (const auto* c = std::get_if<Colour>(&config.at(key))) return *c;
    return fallback;
}

}  // namespace

HoughSettings hough_from_config(const RuntimeConfig& config) {
    HoughSettings h;
    h.dp = cfg::real(config, "hc_dp", h.dp);
    h.minDist = whole(config, "hc_minDist", h.minDist);
    h.param1 = whole(config, "hc_param1", h.param1);
    h.param2 = whole(config, "hc_param2", h.param2);
    h.minRadius = whole(config, "hc_minRadius", h.minRadius);
    h.maxRadius = whole(config, "hc_maxRadius", h.maxRadius);
    return h;
}

QualitySettings quality_from_config(const RuntimeConfig& config) {
    QualitySettings q;
    q.edge_enabled = flag(config, "qc_edge_enabled", q.edge_enabled);
    q.edge_min_pct = cfg::real(config, "qc_edge_min_pct", q.edge_min_pct);
    q.edge_tol_px = whole(config, "qc_edge_tol_px", q.edge_tol_px);
    q.solid_enabled = flag(config, "qc_solid_enabled", q.solid_enabled);
    q.solid_max_inside_std = cfg::real(config, "qc_solid_max_inside_std", q.solid_max_inside_std);
    q.solid_max_inside_edge_den =
        cfg::real(config, "qc_solid_max_inside_edge_den", q.solid_max_inside_edge_den);
    q.contrast_enabled = flag(config, "qc_contrast_enabled", q.contrast_enabled);
    q.contrast_min_diff = cfg::real(config, "qc_contrast_min_diff", q.contrast_min_diff);
    q.contrast_inside_darker = flag(config, "qc_contrast_inside_darker", q.contrast_inside_darker);
    q.circularity_enabled = flag(config, "qc_circularity_enabled", q.circularity_enabled);
    q.circularity_min = cfg::real(config, "qc_circularity_min", q.circularity_min);
    q.axis_ratio_enabled = flag(config, "qc_axis_ratio_enabled", q.axis_ratio_enabled);
    q.axis_ratio_min = cfg::real(config, "qc_axis_ratio_min", q.axis_ratio_min);
    q.ring_width_px = whole(config, "qc_ring_width_px", q.ring_width_px);
    q.inner_shrink_px = whole(config, "qc_inner_shrink_px", q.inner_shrink_px);
    return q;
}

OverlaySettings overlay_from_config(const RuntimeConfig& config) {
    OverlaySettings o;
    o.cross_color = colour(config, "cross_color", o.cross_color);
    o.cross_thickness = whole(config, "cross_thickness", o.cross_thickness);
    o.circle_color = colour(config, "circle_color", o.circle_color);
    o.circle_diameter = whole(config, "circle_diameter", o.circle_diameter);
    o.circle_thickness = whole(config, "circle_thickness", o.circle_thickness);
    o.detector_color_1 = colour(config, "detector_color_1", o.detector_color_1);
    o.detector_color_2 = colour(config, "detector_color_2", o.detector_color_2);
    return o;
}

bool refinement_from_config(const RuntimeConfig& config) {
    return flag(config, "refinamiento_subpixel", false);
}

}  // namespace camaralumo
