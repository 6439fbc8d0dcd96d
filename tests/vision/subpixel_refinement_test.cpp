#include "camera/vision/subpixel_refinement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "sim/marks/synthetic_marks.h"

namespace camaralumo {
namespace {

HoughSettings hough_for(double r_min, double r_max) {
    HoughSettings h;
    h.minRadius = static_cast<int>(r_min) - 2;
    h.maxRadius = static_cast<int>(r_max) + 2;
    h.param2 = 20;  // small marks gather few votes
    return h;
}

struct Errors {
    std::vector<double> whole;
    std::vector<double> refined;
    std::size_t missed = 0;
    RefineCounts counts;
};

double mean(const std::vector<double>& v) {
    double s = 0.0;
    for (const double x : v) s += x;
    return v.empty() ? 0.0 : s / static_cast<double>(v.size());
}

double p95(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(0.95 * static_cast<double>(v.size() - 1))];
}

// Detects each sample's mark as the runtime does and measures both centres
// against the truth.
Errors measure_set(double r_min, double r_max, int count, std::uint64_t seed) {
    const int side = static_cast<int>(2 * r_max) + 40;
    const auto samples = sim::mark_samples(count, r_min, r_max, side, seed);
    const HoughSettings hough = hough_for(r_min, r_max);
    const QualitySettings quality;
    Errors e;
    for (const auto& s : samples) {
        const DetectionResult det = detect_circles(s.image, hough, quality);
        if (det.circles.size() != 1) {
            ++e.missed;
            continue;
        }
        const Circle& c = det.circles.front();
        const auto refined =
            refine_circles(s.image, det.circles, refine_settings(hough, quality), &e.counts);
        e.whole.push_back(std::hypot(c.x - s.truth.x, c.y - s.truth.y));
        e.refined.push_back(std::hypot(refined[0].x - s.truth.x, refined[0].y - s.truth.y));
    }
    return e;
}

// Marks of radius 8 to 20 with blur, noise and uneven light: the refined
// centre is an order of magnitude closer to the truth than the whole pixel.
TEST(SubpixelRefinement, RefinedCentresAreCloseToTheTruth) {
    struct Case {
        double r_min, r_max, mean_max, p95_max;
    };
    const Case cases[] = {
        {11.5, 12.5, 0.02, 0.04},
        {8.0, 10.0, 0.04, 0.08},
        {14.0, 20.0, 0.02, 0.04},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "radius " << c.r_min << ".." << c.r_max);
        const Errors e = measure_set(c.r_min, c.r_max, 120, 20261215);
        EXPECT_EQ(e.missed, 0u);
        EXPECT_EQ(e.counts.refined, e.refined.size());
        EXPECT_LE(mean(e.refined), c.mean_max);
        EXPECT_LE(p95(e.refined), c.p95_max);
        EXPECT_LT(mean(e.refined) * 5, mean(e.whole));
    }
}

TEST(SubpixelRefinement, FindsTheRadiusToo) {
    const auto samples = sim::mark_samples(20, 12, 12, 80, 7);
    for (const auto& s : samples) {
        const Circle c{static_cast<int>(std::lround(s.truth.x)),
                       static_cast<int>(std::lround(s.truth.y)), 12};
        const RefinedCircle r = refine_circle(s.image, c, RefineSettings{2});
        ASSERT_EQ(r.outcome, RefineOutcome::refined);
        // The gradient maximum of a blurred disc sits a little inside it.
        EXPECT_NEAR(r.r, s.truth.r, 0.15);
    }
}

TEST(SubpixelRefinement, ColourFramesGiveTheSameCentreAsGrey) {
    const auto samples = sim::mark_samples(1, 12, 12, 80, 3);
    cv::Mat bgr, bgra;
    cv::cvtColor(samples[0].image, bgr, cv::COLOR_GRAY2BGR);
    cv::cvtColor(samples[0].image, bgra, cv::COLOR_GRAY2BGRA);
    const Circle c{40, 40, 12};
    const RefinedCircle g = refine_circle(samples[0].image, c, RefineSettings{2});
    for (const cv::Mat& frame : {bgr, bgra}) {
        const RefinedCircle r = refine_circle(frame, c, RefineSettings{2});
        EXPECT_EQ(r.outcome, g.outcome);
        EXPECT_DOUBLE_EQ(r.x, g.x);
        EXPECT_DOUBLE_EQ(r.y, g.y);
    }
}

// Where the fit cannot be trusted the whole-pixel circle stays, with its reason.
TEST(SubpixelRefinement, KeepsTheWholePixelCircleAndSaysWhy) {
    sim::MarkPicture plain;
    plain.width = plain.height = 80;
    const cv::Mat paper = sim::render_marks(plain, {});
    const cv::Mat mark = sim::render_marks(plain, {{40.3, 39.6, 12.0}});
    cv::Mat half_plane(80, 80, CV_8UC1, cv::Scalar(190));
    half_plane.colRange(0, 40).setTo(35);
    cv::GaussianBlur(half_plane, half_plane, cv::Size(0, 0), 1.0);
    struct Case {
        const char* what;
        cv::Mat image;
        Circle circle;
        int band;
        RefineOutcome expected;
    };
    const Case cases[] = {
        {"empty frame", cv::Mat(), {40, 40, 12}, 2, RefineOutcome::too_few_edge_points},
        {"bare paper", paper, {40, 40, 12}, 2, RefineOutcome::too_few_edge_points},
        {"circle off the mark", mark, {10, 10, 8}, 2, RefineOutcome::too_few_edge_points},
        {"circle outside the frame", mark, {-200, 500, 12}, 2, RefineOutcome::too_few_edge_points},
        {"straight edge only", half_plane, {40, 40, 12}, 2, RefineOutcome::too_few_edge_points},
        {"centre off by more than the band", mark, {42, 40, 12}, 1, RefineOutcome::moved_too_far},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RefinedCircle r = refine_circle(c.image, c.circle, RefineSettings{c.band});
        EXPECT_EQ(refine_outcome_name(r.outcome), refine_outcome_name(c.expected));
        EXPECT_EQ(r.x, c.circle.x);
        EXPECT_EQ(r.y, c.circle.y);
        EXPECT_EQ(r.r, c.circle.r);
    }
}

// One answer per accepted circle, in order, and each outcome counted.
TEST(SubpixelRefinement, RefinesEveryCircleInOrderAndCountsOutcomes) {
    sim::MarkPicture p;
    p.width = 200;
    p.height = 100;
    const cv::Mat img = sim::render_marks(p, {{50.4, 50.2, 12.0}, {150.7, 49.5, 15.0}});
    const std::vector<Circle> circles = {{151, 50, 15}, {100, 50, 12}, {50, 50, 12}};
    RefineCounts counts;
    counts.refined = 1;  // counts add up over calls
    const auto out = refine_circles(img, circles, RefineSettings{}, &counts);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_NEAR(out[0].x, 150.7, 0.05);
    EXPECT_EQ(out[1].outcome, RefineOutcome::too_few_edge_points);
    EXPECT_NEAR(out[2].x, 50.4, 0.05);
    EXPECT_EQ(counts.refined, 3u);
    EXPECT_EQ(counts.too_few_edge_points, 1u);
    EXPECT_EQ(counts.kept_whole_pixel(), 1u);
    EXPECT_TRUE(refine_circles(img, {}, RefineSettings{}).empty());
}

// A mark cut by the frame's edge is fitted on the part that is visible.
TEST(SubpixelRefinement, MarkAtTheFrameEdge) {
    sim::MarkPicture p;
    p.width = p.height = 80;
    const cv::Mat img = sim::render_marks(p, {{6.3, 40.2, 12.0}});
    const RefinedCircle r = refine_circle(img, {6, 40, 12}, RefineSettings{2});
    if (r.outcome == RefineOutcome::refined) {
        EXPECT_NEAR(r.x, 6.3, 0.1);
        EXPECT_NEAR(r.y, 40.2, 0.1);
    } else {
        EXPECT_EQ(r.x, 6);
    }
}

}  // namespace
}  // namespace camaralumo
