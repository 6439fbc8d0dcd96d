#include "runtime/view/view_drawing.h"

#include <fmt/format.h>

#include <exception>
#include <opencv2/imgproc.hpp>

#include "camera/core/logger.h"

namespace camaralumo {
namespace {

cv::Scalar bgr(const Colour& c) {
    return {static_cast<double>(c.b), static_cast<double>(c.g), static_cast<double>(c.r)};
}

std::string circle_line(int n, const Circle& c, const cv::Mat& frame,
                        const RefinedCircle* refined) {
    if (refined != nullptr)
        return fmt::format("Circulo {}: dx={:.2f}px  dy={:.2f}px  D={}px", n,
                           refined->x - frame.cols / 2, refined->y - frame.rows / 2, 2 * c.r);
    return fmt::format("Circulo {}: dx={}px  dy={}px  D={}px", n, c.x - frame.cols / 2,
                       c.y - frame.rows / 2, 2 * c.r);
}

}  // namespace

ViewLook view_look_from_config(const RuntimeConfig& cfg, double exposure, double gain) {
    ViewLook look;
    look.detector_color_1 = cfg.colour("detector_color_1");
    look.detector_color_2 = cfg.colour("detector_color_2");
    look.cross_color = cfg.colour("cross_color");
    look.cross_thickness = static_cast<double>(cfg.whole("cross_thickness"));
    look.circle_diameter = static_cast<double>(cfg.whole("circle_diameter"));
    look.circle_color = cfg.colour("circle_color");
    look.circle_thickness = static_cast<double>(cfg.whole("circle_thickness"));
    look.show_hud = cfg.flag("cnc_show_hud");
    look.configured_fps = cfg.real("fps");
    look.exposure = exposure;
    look.gain = gain;
    return look;
}

std::vector<HudEntry> draw_recognised_circles(cv::Mat& frame, const DetectionResult& found,
                                              const ViewLook& look, bool debug_overlay,
                                              const std::vector<RefinedCircle>* refined) {
    std::vector<HudEntry> lines;
    const auto& circles = found.circles;
    if (circles.size() >= 3) {
        for (const Circle& c : circles) {
            cv::circle(frame, {c.x, c.y}, c.r, bgr(look.detector_color_1), 1);
            cv::circle(frame, {c.x, c.y}, 2, bgr(look.detector_color_1), 2);
        }
        return lines;
    }
    for (size_t i = 0; i < circles.size(); ++i) {
        const Circle& c = circles[i];
        const Colour& colour = i == 0 ? look.detector_color_1 : look.detector_color_2;
        cv::circle(frame, {c.x, c.y}, c.r, bgr(colour), 2);
        cv::circle(frame, {c.x, c.y}, 2, bgr(colour), 3);
        const RefinedCircle* fine =
            refined != nullptr && i < refined->size() ? &(*refined)[i] : nullptr;
        lines.push_back({circle_line(static_cast<int>(i) + 1, c, frame, fine), colour});
        if (debug_overlay && i < found.metrics.size()) {
            const CircleMetrics& m = found.metrics[i];
            cv::putText(
                frame,
                fmt::format("e%={:.2f} c={:.1f} std={:.1f}", m.edge_pct, m.contrast, m.inner_std),
                {c.x + 6, c.y - 6}, cv::FONT_HERSHEY_SIMPLEX, 0.45, bgr(colour), 1, cv::LINE_AA);
        }
    }
    return lines;
}

std::vector<HudEntry> draw_recognition(cv::Mat& frame, const HoughSettings& hough,
                                       const QualityControl& qc, const ViewLook& look) {
    const DetectionResult found = detect_circles(frame, hough, qc.quality);
    // Refined on the bare frame, before anything is drawn on it; only one or
    // two circles get a status line.
    if (!qc.refine_subpixel || found.circles.size() > 2)
        return draw_recognised_circles(frame, found, look, qc.debug_overlay != 0);
    const std::vector<RefinedCircle> refined =
        refine_circles(frame, found.circles, refine_settings(hough, qc.quality));
    return draw_recognised_circles(frame, found, look, qc.debug_overlay != 0, &refined);
}

std::string dimension_line(int width, int height, double measured_fps, double configured_fps) {
    return fmt::format("Dimension: {}x{}  @ {:5.1f} fps ({:.0f})", width, height, measured_fps,
                       configured_fps);
}

std::string exposure_line(double exposure, double gain) {
    return fmt::format("Exposicion: {:.1f}   Ganancia: {:.1f}", exposure, gain);
}

std::vector<HudEntry> draw_guides(cv::Mat& frame, const ViewLook& look, double measured_fps) {
    draw_center_cross(frame, look.cross_color, look.cross_thickness);
    draw_center_circle(frame, look.circle_diameter, look.circle_color, look.circle_thickness);
    if (!look.show_hud) return {};
    const Colour white{255, 255, 255};
    return {{dimension_line(frame.cols, frame.rows, measured_fps, look.configured_fps), white},
            {exposure_line(look.exposure, look.gain), white}};
}

void draw_view_frame(cv::Mat& frame, bool recognition, const HoughSettings& hough,
                     const QualityControl& qc, const ViewLook& look, double measured_fps) {
    std::vector<HudEntry> lines;
    if (recognition) {
        try {
            lines = draw_recognition(frame, hough, qc, look);
        } catch (const std::exception& e) {
            logger().debug("Detección de circulos: {}", e.what());
        }
    } else {
        lines = draw_guides(frame, look, measured_fps);
    }
    if (!lines.empty()) draw_colored_hud(frame, lines);
}

}  // namespace camaralumo
