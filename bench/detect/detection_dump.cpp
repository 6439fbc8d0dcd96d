#include "bench/detect/detection_dump.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "camera/core/ini_configuracion.h"

namespace camaralumo::bench {

HoughSettings configured_hough_settings() {
    const RuntimeConfig cfg = default_runtime_config("camera_config.ini");
    HoughSettings h;
    h.dp = cfg.real("hc_dp");
    h.minDist = static_cast<int>(cfg.whole("hc_minDist"));
    h.param1 = static_cast<int>(cfg.whole("hc_param1"));
    h.param2 = static_cast<int>(cfg.whole("hc_param2"));
    h.minRadius = static_cast<int>(cfg.whole("hc_minRadius"));
    h.maxRadius = static_cast<int>(cfg.whole("hc_maxRadius"));
    return h;
}

std::string describe_pixels(const cv::Mat& image) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    const std::size_t row_bytes = static_cast<std::size_t>(image.cols) * image.elemSize();
    for (int y = 0; y < image.rows; ++y) {
        const uchar* p = image.ptr<uchar>(y);
        for (std::size_t i = 0; i < row_bytes; ++i) {
            h ^= p[i];
            h *= 0x100000001b3ULL;
        }
    }
    char line[96];
    std::snprintf(line, sizeof line, "pixels %d %d %016" PRIx64 "\n", image.cols, image.rows, h);
    return line;
}

std::string describe_detection(const DetectionResult& result) {
    std::string out;
    char line[512];
    for (const Circle& c : result.candidates) {
        std::snprintf(line, sizeof line, "candidate %d %d %d\n", c.x, c.y, c.r);
        out += line;
    }
    for (std::size_t i = 0; i < result.circles.size(); ++i) {
        const Circle& c = result.circles[i];
        const CircleMetrics& m = result.metrics.at(i);
        std::snprintf(line, sizeof line, "accepted %d %d %d %a %a %a %a %a %a %a %a\n", c.x, c.y,
                      c.r, m.edge_pct, m.inner_mean, m.inner_std, m.outer_mean, m.contrast,
                      m.inside_edge_den, m.circularity, m.axis_ratio);
        out += line;
    }
    return out;
}

}  // namespace camaralumo::bench
