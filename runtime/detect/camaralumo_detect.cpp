// camaralumo-detect: the runtime's mark detection on a saved image (a
// configurator snapshot, a recorded frame), for operators and for tuning.
//
//   camaralumo-detect IMAGE [--config INI] [--hough k=v,...] [--refine] [--json]
//
// Prints the candidates, the accepted circles with their quality metrics and
// their offsets from the image centre in px and mm, and with --refine (or the
// configuration's refinamiento_subpixel) the refined centres. The
// configuration file is only read, never completed or rewritten.
// Exit codes: 0 at least one accepted circle, 1 none, 2 bad arguments or an
// unreadable image or configuration.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <string>
#include <vector>

#include "camera/core/ini_configuracion.h"
#include "camera/text/ascii_text.h"
#include "camera/vision/circle_detection.h"
#include "camera/vision/detection_settings.h"
#include "camera/vision/subpixel_refinement.h"

namespace {

using namespace camaralumo;
using nlohmann::json;

constexpr int kFound = 0;
constexpr int kNone = 1;
constexpr int kBadInput = 2;

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Whole number or decimal of a --hough item; the whole text must be the number.
double number_of(const std::string& key, const std::string& text, bool whole) {
    const std::optional<double> v = parse_decimal(text);
    if (!v || (whole && *v != static_cast<double>(static_cast<long long>(*v))))
        throw UsageError("--hough: " + key + " needs " + (whole ? "a whole number" : "a number") +
                         ", not '" + text + "'");
    return *v;
}

// "k=v,k=v" over the Hough settings; keys are the INI option names.
void apply_hough(HoughSettings& h, const std::string& list) {
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        const std::string item(trim(std::string_view(list).substr(start, comma - start)));
        start = comma + 1;
        if (item.empty()) {
            if (comma == list.size()) break;
            throw UsageError("--hough: empty item in '" + list + "'");
        }
        const std::size_t eq = item.find('=');
        if (eq == std::string::npos) throw UsageError("--hough: '" + item + "' is not key=value");
        const std::string key = ascii_lower(trim(std::string_view(item).substr(0, eq)));
        const std::string value(trim(std::string_view(item).substr(eq + 1)));
        if (key == "dp") {
            h.dp = number_of(key, value, false);
            if (h.dp < 0.1 || h.dp > 10.0) throw UsageError("--hough: dp must be 0.1..10");
        } else if (key == "mindist" || key == "param1" || key == "param2" || key == "minradius" ||
                   key == "maxradius") {
            const double v = number_of(key, value, true);
            const bool radius = key == "minradius" || key == "maxradius";
            if (v < (radius ? 0 : 1) || v > 100000)
                throw UsageError("--hough: " + key + " out of range: " + value);
            const int n = static_cast<int>(v);
            if (key == "mindist") h.minDist = n;
            if (key == "param1") h.param1 = n;
            if (key == "param2") h.param2 = n;
            if (key == "minradius") h.minRadius = n;
            if (key == "maxradius") h.maxRadius = n;
        } else {
            throw UsageError("--hough: unknown key '" + key +
                             "' (dp, mindist, param1, param2, minradius, maxradius)");
        }
    }
}

json circle_json(const Circle& c) {
    return {{"x", c.x}, {"y", c.y}, {"r", c.r}};
}

}  // namespace

int main(int argc, char** argv) {
    std::string image_path;
    std::string config_path;
    std::string hough_list;
    bool refine = false;
    bool as_json = false;
    CLI::App app{"Detects the fiducial marks in a saved image as CamaraLumo does"};
    app.add_option("IMAGE", image_path, "image file (PNG, JPEG, BMP...)")->required();
    app.add_option("--config", config_path, "camera_config.ini to take the settings from");
    app.add_option("--hough", hough_list, "Hough settings over the configured ones: k=v,...");
    app.add_flag("--refine", refine, "also give sub-pixel centres");
    app.add_flag("--json", as_json, "print one JSON object");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : kBadInput;
    }

    RuntimeConfig cfg = default_runtime_config("camera_config.ini");
    HoughSettings hough;
    try {
        if (!config_path.empty()) {
            std::optional<RuntimeConfig> read = peek_camera_cfg(config_path);
            if (!read)
                throw UsageError("cannot read the configuration " + config_path + ": no such file");
            cfg = std::move(*read);
        }
        hough = hough_from_config(cfg);
        if (!hough_list.empty()) apply_hough(hough, hough_list);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "camaralumo-detect: %s\n", e.what());
        return kBadInput;
    }
    refine = refine || cfg.flag("refinamiento_subpixel");
    const QualitySettings quality = quality_from_config(cfg);
    const double px_per_mm = cfg.real("rel_pix_mm");

    cv::Mat image;
    try {
        image = cv::imread(image_path, cv::IMREAD_COLOR);
    } catch (const cv::Exception&) {
        image.release();
    }
    if (image.empty()) {
        std::fprintf(stderr, "camaralumo-detect: cannot read the image %s\n", image_path.c_str());
        return kBadInput;
    }

    const DetectionResult det = detect_circles(image, hough, quality);
    RefineCounts counts;
    std::vector<RefinedCircle> refined;
    if (refine)
        refined = refine_circles(image, det.circles, refine_settings(hough, quality), &counts);
    const int cx = image.cols / 2;
    const int cy = image.rows / 2;
    const auto mm = [&](double px) -> json {
        if (px_per_mm > 0.0) return px / px_per_mm;
        return nullptr;
    };

    if (as_json) {
        json out = {{"image", image_path},         {"width", image.cols},
                    {"height", image.rows},        {"px_per_mm", px_per_mm},
                    {"candidates", json::array()}, {"circles", json::array()}};
        for (const Circle& c : det.candidates) out["candidates"].push_back(circle_json(c));
        for (std::size_t i = 0; i < det.circles.size(); ++i) {
            const Circle& c = det.circles[i];
            const CircleMetrics& m = det.metrics[i];
            json j = circle_json(c);
            j["dx_px"] = c.x - cx;
            j["dy_px"] = c.y - cy;
            j["dx_mm"] = mm(c.x - cx);
            j["dy_mm"] = mm(c.y - cy);
            j["metrics"] = {{"edge_pct", m.edge_pct},       {"contrast", m.contrast},
                            {"inner_mean", m.inner_mean},   {"inner_std", m.inner_std},
                            {"outer_mean", m.outer_mean},   {"inside_edge_den", m.inside_edge_den},
                            {"circularity", m.circularity}, {"axis_ratio", m.axis_ratio}};
            if (refine) {
                const RefinedCircle& r = refined[i];
                j["refined"] = {{"x", r.x},
                                {"y", r.y},
                                {"r", r.r},
                                {"outcome", refine_outcome_name(r.outcome)},
                                {"dx_px", r.x - cx},
                                {"dy_px", r.y - cy},
                                {"dx_mm", mm(r.x - cx)},
                                {"dy_mm", mm(r.y - cy)}};
            }
            out["circles"].push_back(j);
        }
        std::printf("%s\n", out.dump(2).c_str());
    } else {
        std::printf("%s: %dx%d, %zu candidates, %zu accepted\n", image_path.c_str(), image.cols,
                    image.rows, det.candidates.size(), det.circles.size());
        for (const Circle& c : det.candidates)
            std::printf("candidate x=%d y=%d r=%d\n", c.x, c.y, c.r);
        for (std::size_t i = 0; i < det.circles.size(); ++i) {
            const Circle& c = det.circles[i];
            const CircleMetrics& m = det.metrics[i];
            std::printf("circle %zu x=%d y=%d r=%d edge_pct=%.3f contrast=%.1f dx=%d px dy=%d px",
                        i + 1, c.x, c.y, c.r, m.edge_pct, m.contrast, c.x - cx, c.y - cy);
            if (px_per_mm > 0.0)
                std::printf(" dx=%.3f mm dy=%.3f mm", (c.x - cx) / px_per_mm,
                            (c.y - cy) / px_per_mm);
            std::printf("\n");
            if (refine) {
                const RefinedCircle& r = refined[i];
                std::printf("  refined x=%.3f y=%.3f r=%.3f (%s) dx=%.3f px dy=%.3f px", r.x, r.y,
                            r.r, std::string(refine_outcome_name(r.outcome)).c_str(), r.x - cx,
                            r.y - cy);
                if (px_per_mm > 0.0)
                    std::printf(" dx=%.4f mm dy=%.4f mm", (r.x - cx) / px_per_mm,
                                (r.y - cy) / px_per_mm);
                std::printf("\n");
            }
        }
    }
    return det.circles.empty() ? kNone : kFound;
}
