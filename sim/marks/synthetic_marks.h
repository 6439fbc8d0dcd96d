#pragma once
// Synthetic pictures of dark round marks at known, real-valued centres, for
// measuring how exactly a detector finds them: the disc is rendered by area
// (each edge pixel takes the share of it the disc covers), then blurred, lit
// unevenly and given sensor noise. Deterministic for a given seed.
#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

namespace camaralumo::sim {

struct TrueMark {
    double x = 0.0;  // centre, pixel centres at whole coordinates
    double y = 0.0;
    double r = 0.0;
};

struct MarkPicture {
    int width = 160;
    int height = 160;
    double ground = 190.0;     // grey of the paper at the centre of the picture
    double mark = 35.0;        // grey of the mark
    double light_slope = 0.4;  // grey levels per pixel of the lighting, left to right
    double blur_sigma = 1.0;   // pixels; 0 for none
    double noise_sigma = 3.0;  // grey levels; 0 for none
    std::uint64_t seed = 1;
};

// An 8-bit grey picture with the given marks.
cv::Mat render_marks(const MarkPicture& picture, const std::vector<TrueMark>& marks);

// `count` marks of radius in [r_min, r_max], each alone in its own picture
// centred near the middle with a random sub-pixel offset; the pictures are
// `side` pixels square. Deterministic for a given seed.
struct MarkSample {
    TrueMark truth;
    cv::Mat image;
};
std::vector<MarkSample> mark_samples(int count, double r_min, double r_max, int side,
                                     std::uint64_t seed, double blur_sigma = 1.0,
                                     double noise_sigma = 3.0);

}  // namespace camaralumo::sim
