#include "sim/camera/scene.h"

#include <ZXing/BarcodeFormat.h>
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <stdexcept>

namespace camaralumo::sim {

namespace {

constexpr int kStampBlock = 8;  // aligned with the JPEG blocks, so it survives compression
constexpr int kStampBits = 16;
constexpr int kShift = 4;  // sub-pixel drawing precision (1/16 px)
const cv::Scalar kBed(60, 62, 58);
const cv::Scalar kPaper(236, 238, 240);
const cv::Scalar kInk(25, 25, 25);

cv::Point fixed_point(cv::Point2d p) {
    return {static_cast<int>(std::lround(p.x * (1 << kShift))),
            static_cast<int>(std::lround(p.y * (1 << kShift)))};
}

// The code's module grid placed on the picture: a module (column, row) of the
// printed code, quiet zone included, maps to pixels through origin + u * col + v * row.
struct QrPlacement {
    ZXing::BitMatrix bits;
    int quiet = 4;
    cv::Point2d origin;  // outer top-left corner of the quiet zone
    cv::Point2d u;       // one module to the code's right
    cv::Point2d v;       // one module down the code
    cv::Point2d at(double col, double row) const { return origin + u * col + v * row; }
};

bool place_qr(const SceneSettings& s, QrPlacement& out) {
    if (s.qr_text.empty()) return false;
    ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::QRCode);
    writer.setMargin(0);
    out.bits = writer.encode(s.qr_text, 0, 0);
    const int modules = out.bits.width();
    if (modules <= 0) return false;
    const int total = modules + 2 * out.quiet;
    const double module_px = s.qr_size_mm * s.px_per_mm / total;
    // Counter-clockwise on the sheet is counter-clockwise in the picture too,
    // whose y axis points down: the code's right turns from +x towards -y.
    const double a = s.qr_angle_deg * CV_PI / 180.0;
    out.u = cv::Point2d(std::cos(a), -std::sin(a)) * module_px;
    out.v = cv::Point2d(std::sin(a), std::cos(a)) * module_px;
    const cv::Point2d centre = machine_to_pixel(s, s.qr_x_mm, s.qr_y_mm);
    out.origin = centre - (out.u + out.v) * (total / 2.0);
    return true;
}

void fill_quad(cv::Mat& image, const std::array<cv::Point2d, 4>& corners, const cv::Scalar& colour,
               int line_type) {
    std::array<cv::Point, 4> p;
    for (size_t i = 0; i < p.size(); ++i) p[i] = fixed_point(corners[i]);
    cv::fillConvexPoly(image, p.data(), static_cast<int>(p.size()), colour, line_type, kShift);
}

void draw_qr(cv::Mat& image, const SceneSettings& s) {
    QrPlacement q;
    if (!place_qr(s, q)) return;
    const int modules = q.bits.width();
    const int total = modules + 2 * q.quiet;
    fill_quad(image, {q.at(0, 0), q.at(total, 0), q.at(total, total), q.at(0, total)}, kPaper,
              cv::LINE_AA);
    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            if (!q.bits.get(x, y)) continue;
            const double c = x + q.quiet, r = y + q.quiet;
            fill_quad(image, {q.at(c, r), q.at(c + 1, r), q.at(c + 1, r + 1), q.at(c, r + 1)}, kInk,
                      cv::LINE_8);
        }
    }
}

void draw_stamp(cv::Mat& image, unsigned value) {
    // White and black guard blocks, then the bits from the highest down.
    int blocks = kStampBits + 2;
    if (image.cols < blocks * kStampBlock || image.rows < kStampBlock) return;
    for (int i = 0; i < blocks; ++i) {
        bool white = i == 0 || (i >= 2 && ((value >> (kStampBits - 1 - (i - 2))) & 1u) != 0);
        cv::rectangle(image, cv::Rect(i * kStampBlock, 0, kStampBlock, kStampBlock),
                      white ? cv::Scalar(255, 255, 255) : cv::Scalar(0, 0, 0), cv::FILLED);
    }
}

// Grain: noise on a grid eight times coarser, enlarged smoothly. Light: a
// radial fall-off, darkest in the corners.
void apply_paper_and_light(cv::Mat& image, const SceneSettings& s) {
    cv::Mat work;
    image.convertTo(work, CV_32FC3);
    if (s.paper_grain > 0) {
        cv::Mat coarse(std::max(1, image.rows / 8), std::max(1, image.cols / 8), CV_32FC1);
        cv::RNG rng(0x9a9e4u);
        rng.fill(coarse, cv::RNG::NORMAL, 0, s.paper_grain);
        cv::Mat grain, grain3;
        cv::resize(coarse, grain, image.size(), 0, 0, cv::INTER_LINEAR);
        cv::merge(std::vector<cv::Mat>{grain, grain, grain}, grain3);
        work += grain3;
    }
    if (s.light_falloff > 0) {
        const double cx = image.cols / 2.0, cy = image.rows / 2.0;
        const double corner = cx * cx + cy * cy;
        for (int y = 0; y < work.rows; ++y) {
            auto* row = work.ptr<cv::Vec3f>(y);
            for (int x = 0; x < work.cols; ++x) {
                const double d = ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / corner;
                row[x] *= static_cast<float>(1.0 - s.light_falloff * d);
            }
        }
    }
    work.convertTo(image, CV_8UC3);
}

}  // namespace

std::vector<cv::Point2d> qr_corners_px(const SceneSettings& s) {
    QrPlacement q;
    if (!place_qr(s, q)) return {};
    const double a = q.quiet, b = q.quiet + q.bits.width();
    return {q.at(a, a), q.at(b, a), q.at(b, b), q.at(a, b)};
}

cv::Point2d machine_to_pixel(const SceneSettings& s, double x_mm, double y_mm) {
    return {s.width / 2.0 + (x_mm - s.camera_x_mm) * s.px_per_mm,
            s.height / 2.0 - (y_mm - s.camera_y_mm) * s.px_per_mm};
}

cv::Mat render_scene(const SceneSettings& s, unsigned stamp_value, unsigned noise_seed) {
    cv::Mat image(std::max(1, s.height), std::max(1, s.width), CV_8UC3, kBed);
    cv::Point2d a = machine_to_pixel(s, 0, s.sheet_height_mm);
    cv::Point2d b = machine_to_pixel(s, s.sheet_width_mm, 0);
    cv::rectangle(image, fixed_point(a), fixed_point(b), kPaper, cv::FILLED, cv::LINE_AA, kShift);
    for (const Mark& mark : s.marks) {
        cv::Point2d c = machine_to_pixel(s, mark.x_mm, mark.y_mm);
        int radius =
            static_cast<int>(std::lround(mark.diameter_mm / 2 * s.px_per_mm * (1 << kShift)));
        cv::circle(image, fixed_point(c), radius, kInk, cv::FILLED, cv::LINE_AA, kShift);
    }
    if (!s.qr_text.empty()) draw_qr(image, s);
    if (s.paper_grain > 0 || s.light_falloff > 0) apply_paper_and_light(image, s);
    if (s.blur_sigma > 0) cv::GaussianBlur(image, image, cv::Size(0, 0), s.blur_sigma);
    if (s.noise_sigma > 0) {
        cv::Mat noise(image.size(), CV_16SC3);
        cv::RNG rng(0x5eed0000u + noise_seed);
        rng.fill(noise, cv::RNG::NORMAL, 0, s.noise_sigma);
        cv::Mat sum;
        image.convertTo(sum, CV_16SC3);
        sum += noise;
        sum.convertTo(image, CV_8UC3);
    }
    if (s.stamp) draw_stamp(image, stamp_value);
    return image;
}

int read_stamp(const cv::Mat& frame) {
    int blocks = kStampBits + 2;
    if (frame.empty() || frame.type() != CV_8UC3 || frame.cols < blocks * kStampBlock ||
        frame.rows < kStampBlock)
        return -1;
    auto level = [&](int i) {
        cv::Rect centre(i * kStampBlock + 2, 2, kStampBlock - 4, kStampBlock - 4);
        cv::Scalar m = cv::mean(frame(centre));
        return (m[0] + m[1] + m[2]) / 3;
    };
    if (level(0) < 192 || level(1) > 64) return -1;
    int value = 0;
    for (int i = 0; i < kStampBits; ++i) {
        double l = level(i + 2);
        if (l > 64 && l < 192) return -1;  // neither black nor white
        value = (value << 1) | (l >= 128 ? 1 : 0);
    }
    return value;
}

std::vector<cv::Point2d> visible_mark_centres(const SceneSettings& s) {
    std::vector<cv::Point2d> centres;
    for (const Mark& mark : s.marks) {
        const cv::Point2d c = machine_to_pixel(s, mark.x_mm, mark.y_mm);
        const double r = mark.diameter_mm / 2 * s.px_per_mm;
        if (c.x - r >= 0 && c.y - r >= 0 && c.x + r <= s.width && c.y + r <= s.height)
            centres.push_back(c);
    }
    return centres;
}

std::vector<Mark> parse_marks(const std::string& text) {
    std::vector<Mark> marks;
    std::istringstream all(text);
    for (std::string item; std::getline(all, item, ';');) {
        if (item.find_first_not_of(" \t") == std::string::npos) continue;
        Mark m;
        char c1 = 0, c2 = 0;
        std::istringstream one(item);
        if (!(one >> m.x_mm >> c1 >> m.y_mm >> c2 >> m.diameter_mm) || c1 != ',' || c2 != ',' ||
            !(one >> std::ws).eof() || m.diameter_mm <= 0)
            throw std::invalid_argument("expected x,y,diameter;... got '" + item + "'");
        marks.push_back(m);
    }
    return marks;
}

std::vector<Mark> preset_marks(int count, double x_mm, double y_mm) {
    // Offsets from the point under the image centre, millimetres (y up).
    static const double offsets[5][2] = {{1.5, -2.0}, {-50, 30}, {50, -30}, {-50, -30}, {50, 30}};
    std::vector<Mark> marks;
    for (int i = 0; i < std::clamp(count, 0, 5); ++i)
        marks.push_back({x_mm + offsets[i][0], y_mm + offsets[i][1], 5.6 - 0.4 * i});
    return marks;
}

}  // namespace camaralumo::sim
