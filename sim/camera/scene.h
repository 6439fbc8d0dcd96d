#pragma once
// The synthetic picture of the simulated network camera: a printed sheet with
// circular marks placed in millimetres, optionally a QR code, seen from above
// by a camera whose image centre lies over a movable point of the machine.
#include <opencv2/core/mat.hpp>
#include <string>
#include <vector>

namespace camaralumo::sim {

struct Mark {
    double x_mm = 0;
    double y_mm = 0;
    double diameter_mm = 5;
};

struct SceneSettings {
    int width = 640;
    int height = 480;
    double px_per_mm = 4.0;
    // The sheet spans (0, 0) to (width, height) in machine millimetres; y grows upwards.
    double sheet_width_mm = 300;
    double sheet_height_mm = 200;
    std::vector<Mark> marks = {{10, 10, 5}, {290, 10, 5}, {290, 190, 5}, {10, 190, 5}};
    std::string qr_text;   // empty: no QR code
    double qr_x_mm = 150;  // centre of the code
    double qr_y_mm = 100;
    double qr_size_mm = 30;
    // Turn of the code on the sheet, degrees counter-clockwise as seen from
    // above (machine axes): at 90 the code's top edge points towards +Y.
    double qr_angle_deg = 0;
    // Machine point under the image centre.
    double camera_x_mm = 10;
    double camera_y_mm = 10;
    double blur_sigma = 0;  // Gaussian blur, pixels
    // Uneven light: brightness falls by this fraction from the centre to the corners.
    double light_falloff = 0;
    // Paper texture: a smooth grain of this many grey levels, the same in every frame.
    double paper_grain = 0;
    double noise_sigma = 0;  // Gaussian noise, grey levels
    // A 16-bit number drawn as black and white blocks in the top-left corner,
    // so that a consumer can tell which frame it got.
    bool stamp = false;
};

// 8-bit BGR picture; `stamp_value` is drawn when settings.stamp is set,
// `noise_seed` varies the noise between frames.
cv::Mat render_scene(const SceneSettings& settings, unsigned stamp_value, unsigned noise_seed);

// The stamp of a rendered (and JPEG-compressed) frame; -1 when there is none.
int read_stamp(const cv::Mat& frame);

// Corners of the QR code's symbol (without its quiet zone) in the picture:
// top-left, top-right, bottom-right, bottom-left of the code as printed.
// Empty when the scene has no code.
std::vector<cv::Point2d> qr_corners_px(const SceneSettings& settings);

// Pixel position of a machine point in the picture.
cv::Point2d machine_to_pixel(const SceneSettings& settings, double x_mm, double y_mm);

// The exact pixel centre of every mark drawn wholly inside the picture, in the
// order of settings.marks: what a measurement of the picture should find.
std::vector<cv::Point2d> visible_mark_centres(const SceneSettings& settings);

// "x,y,diameter;..." in millimetres; an empty text is no marks. Throws
// std::invalid_argument naming the item that does not read.
std::vector<Mark> parse_marks(const std::string& text);

// `count` (0 to 5) marks that pass the detector's default quality tests at
// 5 px/mm in a 720x540 picture whose centre is over (x_mm, y_mm): the first
// 1.5 mm right of and 2 mm below that point, the others near the corners of
// the picture; diameters fall from 5.6 mm by 0.4 mm, so the first is the largest.
std::vector<Mark> preset_marks(int count, double x_mm, double y_mm);

}  // namespace camaralumo::sim
