#pragma once
// The quality edge map (Canny, L2 gradient, aperture 3) computed for one part
// of a frame only, identical there to the map of the whole frame. Detection
// needs edges only around its few candidates; a whole-frame map would cost as
// much as the transform itself.
#include <opencv2/core.hpp>
#include <vector>

namespace camaralumo {

class LocalEdges {
  public:
    // Computes the edges of `area` (inside the frame) from the pixels up to
    // `margin` around it. Gives false when an edge chain through `area` leaves
    // that margin, so that its hysteresis cannot be decided there; the map is
    // then unusable. Thresholds as cv::Canny takes them (the lower one first).
    bool compute(const cv::Mat& grey, const cv::Rect& area, int margin, double low_threshold,
                 double high_threshold);

    // The edge map (0 or 255) of the computed region and where it lies in the
    // frame; only the pixels of the requested area are guaranteed.
    const cv::Mat& map() const { return map_; }
    cv::Point origin() const { return origin_; }

  private:
    cv::Mat map_;
    cv::Point origin_;
    std::vector<int> mag_;  // squared gradient, with a ring of zeros beyond the frame
    std::vector<short> dx_, dy_;
    std::vector<int> col_sum_, col_diff_;
    std::vector<int> stack_;
};

// Whether this OpenCV's Canny gives exactly what LocalEdges reproduces, checked
// once per process on a small picture with edges in every direction. An
// OpenCV with another Canny (an IPP build, say) must use whole-frame maps.
bool local_edges_agree_with_canny();

}  // namespace camaralumo
