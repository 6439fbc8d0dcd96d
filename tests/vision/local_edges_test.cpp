// The edge map of part of a frame must equal the whole frame's Canny map there,
// or say that it cannot be decided from the margin it was given.
#include "camera/vision/local_edges.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <opencv2/imgproc.hpp>
#include <string>

#include "bench/detect/realistic_frame.h"
#include "camera/vision/circle_detection.h"

namespace camaralumo {
namespace {

cv::Mat canny(const cv::Mat& grey, double low, double high) {
    cv::Mat edges;
    cv::Canny(grey, edges, low, high, 3, true);
    return edges;
}

// Where the local map differs from the whole one inside `area`, as text.
std::string difference(const LocalEdges& local, const cv::Mat& whole, const cv::Rect& area) {
    for (int y = area.y; y < area.y + area.height; ++y) {
        for (int x = area.x; x < area.x + area.width; ++x) {
            const uchar mine = local.map().at<uchar>(y - local.origin().y, x - local.origin().x);
            if (mine != whole.at<uchar>(y, x)) {
                return "(" + std::to_string(x) + ", " + std::to_string(y) +
                       "): " + std::to_string(mine) + " instead of " +
                       std::to_string(whole.at<uchar>(y, x));
            }
        }
    }
    return "";
}

// Pictures with every kind of gradient: noise (edges in all directions, all
// cases of the suppression), smooth noise, and a realistic frame with clutter.
std::vector<cv::Mat> test_pictures() {
    cv::RNG rng(5);
    cv::Mat noise(97, 131, CV_8UC1);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::Mat smooth;
    cv::GaussianBlur(noise, smooth, {0, 0}, 1.5);
    cv::Mat contrast;
    smooth.convertTo(contrast, CV_8UC1, 4.0, -380.0);
    bench::FrameSpec spec;
    spec.width = 320;
    spec.height = 240;
    spec.clutter_pitch = 40;
    return {noise, contrast, bench::realistic_frame(spec)};
}

TEST(LocalEdges, DecidedAreasEqualTheWholeFrameMap) {
    cv::RNG rng(9);
    int decided = 0, undecided = 0;
    for (const cv::Mat& grey : test_pictures()) {
        for (const auto& [low, high] : {std::pair{50.0, 100.0}, {0.0, 1.0}, {20.0, 30.0}}) {
            const cv::Mat whole = canny(grey, low, high);
            for (int round = 0; round < 150; ++round) {
                // Areas anywhere, also on the frame's edges and corners.
                const int w = rng.uniform(1, 50), h = rng.uniform(1, 50);
                const cv::Rect area =
                    cv::Rect(rng.uniform(-10, grey.cols), rng.uniform(-10, grey.rows), w, h) &
                    cv::Rect(0, 0, grey.cols, grey.rows);
                if (area.empty()) continue;
                LocalEdges local;
                if (!local.compute(grey, area, rng.uniform(0, 20), low, high)) {
                    ++undecided;
                    continue;
                }
                ++decided;
                ASSERT_EQ(difference(local, whole, area), "")
                    << "area " << area << ", thresholds " << low << "/" << high;
            }
            // A margin that reaches past every side decides everything.
            LocalEdges all;
            const cv::Rect frame(0, 0, grey.cols, grey.rows);
            ASSERT_TRUE(all.compute(grey, cv::Rect(10, 10, 5, 5), 1000, low, high));
            EXPECT_EQ(difference(all, whole, frame), "");
        }
    }
    // Both outcomes occurred, so both were checked.
    EXPECT_GT(decided, 0);
    EXPECT_GT(undecided, 0);
}

TEST(LocalEdges, ThisOpenCvsCannyIsTheOneReproduced) {
    EXPECT_TRUE(local_edges_agree_with_canny());
}

TEST(LocalEdges, AChainLeavingTheMarginIsUndecided) {
    // A step across the frame, faint (below the upper threshold) on the left
    // and growing to strong on the right: its pixels on the left are edges only
    // through the far end.
    cv::Mat grey(60, 300, CV_8UC1, cv::Scalar(100));
    for (int x = 0; x < grey.cols; ++x)
        grey(cv::Rect(x, 30, 1, 30)).setTo(115 + 25 * x / (grey.cols - 1));
    const cv::Mat whole = canny(grey, 50, 100);
    const cv::Rect area(20, 20, 20, 20);
    ASSERT_GT(cv::countNonZero(whole(area)), 0);

    LocalEdges local;
    EXPECT_FALSE(local.compute(grey, area, 8, 50, 100));
    ASSERT_TRUE(local.compute(grey, area, 300, 50, 100));
    EXPECT_EQ(difference(local, whole, area), "");
}

TEST(LocalEdges, DetectionWithLocalMapsEqualsTheWholeFrameFilter) {
    // Few candidates, so detection makes local maps. One mark is faint (its
    // edges are below the upper threshold) and joined by a faint band to a
    // strong edge far away: its edges exist only through that band, beyond
    // every margin, so detection must fall back on the whole frame's map.
    cv::Mat grey(240, 320, CV_8UC1, cv::Scalar(200));
    cv::circle(grey, {60, 60}, 12, cv::Scalar(40), cv::FILLED, cv::LINE_AA);
    cv::circle(grey, {120, 170}, 14, cv::Scalar(185), cv::FILLED);
    grey(cv::Rect(120, 166, 200, 8)).setTo(185);
    grey(cv::Rect(280, 166, 40, 8)).setTo(60);
    HoughSettings hough;
    hough.param2 = 12;
    QualitySettings every_test_off;
    every_test_off.edge_enabled = every_test_off.contrast_enabled = false;
    // With every test off each candidate is accepted with its metrics, so any
    // difference of edge maps shows.
    const DetectionResult r = detect_circles(grey, hough, every_test_off);
    const auto near = [&](cv::Point p) {
        return std::any_of(r.candidates.begin(), r.candidates.end(), [&](const Circle& c) {
            return std::abs(c.x - p.x) <= 3 && std::abs(c.y - p.y) <= 3;
        });
    };
    ASSERT_TRUE(near({60, 60}) && near({120, 170})) << r.candidates.size() << " candidates";
    const auto [circles, metrics] = filter_circles_quality(
        grey, quality_edge_map(grey, hough.param1), r.candidates, every_test_off);
    EXPECT_EQ(r.circles, circles);
    ASSERT_EQ(r.metrics.size(), metrics.size());
    for (std::size_t i = 0; i < metrics.size(); ++i) {
        EXPECT_EQ(r.metrics[i].edge_pct, metrics[i].edge_pct) << i;
        EXPECT_EQ(r.metrics[i].inside_edge_den, metrics[i].inside_edge_den) << i;
        EXPECT_EQ(r.metrics[i].circularity, metrics[i].circularity) << i;
        EXPECT_EQ(r.metrics[i].axis_ratio, metrics[i].axis_ratio) << i;
    }
}

}  // namespace
}  // namespace camaralumo
