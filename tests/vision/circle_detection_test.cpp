#include "camera/vision/circle_detection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <opencv2/imgproc.hpp>

namespace camaralumo {
namespace {

// The settings of the reference example: a black disc of radius 30 on white.
HoughSettings example_hough() {
    HoughSettings h;
    h.dp = 1.2;
    h.minDist = 20;
    h.param1 = 100;
    h.param2 = 18;
    h.minRadius = 22;
    h.maxRadius = 38;
    return h;
}

QualitySettings example_quality() {
    QualitySettings q;
    q.edge_enabled = true;
    q.edge_min_pct = 0.25;
    q.edge_tol_px = 3;
    q.contrast_enabled = true;
    q.contrast_min_diff = 10.0;
    q.contrast_inside_darker = true;
    q.ring_width_px = 5;
    q.inner_shrink_px = 3;
    q.solid_enabled = false;
    q.circularity_enabled = false;
    q.axis_ratio_enabled = false;
    return q;
}

QualitySettings all_tests_off() {
    QualitySettings q;
    q.edge_enabled = q.solid_enabled = q.contrast_enabled = false;
    q.circularity_enabled = q.axis_ratio_enabled = false;
    return q;
}

cv::Mat disc_image(int ground, int disc, int channels = 3) {
    cv::Mat img(240, 320, CV_8UC(channels), cv::Scalar::all(ground));
    cv::circle(img, {160, 120}, 30, cv::Scalar::all(disc), cv::FILLED);
    return img;
}

TEST(DetectCircles, FindsTheDarkDiscOfTheExample) {
    const DetectionResult res =
        detect_circles(disc_image(255, 0), example_hough(), example_quality());
    ASSERT_FALSE(res.circles.empty());
    ASSERT_EQ(res.metrics.size(), res.circles.size());
    const Circle& c = res.circles.front();
    EXPECT_NEAR(c.x, 160, 5);
    EXPECT_NEAR(c.y, 120, 5);
    EXPECT_NEAR(c.r, 30, 5);
    const CircleMetrics& m = res.metrics.front();
    EXPECT_GE(m.edge_pct, 0.25);
    EXPECT_LT(m.inner_mean, 60.0);
    EXPECT_GT(m.contrast, 190.0);
}

TEST(DetectCircles, DarkDiscIsRejectedWhenTheMarkShouldBeBrighter) {
    QualitySettings q = example_quality();
    q.contrast_inside_darker = false;
    const cv::Mat img = disc_image(255, 0);
    const DetectionResult res = detect_circles(img, example_hough(), q);
    ASSERT_FALSE(res.candidates.empty());
    EXPECT_TRUE(res.circles.empty());
    EXPECT_TRUE(res.metrics.empty());

    cv::Mat grey;
    cv::cvtColor(img, grey, cv::COLOR_BGR2GRAY);
    const CircleMetrics m =
        circle_metrics(grey, quality_edge_map(grey, 100), res.candidates.front(), q);
    EXPECT_LT(m.contrast, 0.0);
    EXPECT_GE(m.edge_pct, q.edge_min_pct) << "only the contrast test may reject it";
}

TEST(DetectCircles, BrightDiscOnDarkGroundNeedsTheBrighterSetting) {
    const cv::Mat img = disc_image(0, 255);
    QualitySettings q = example_quality();
    EXPECT_TRUE(detect_circles(img, example_hough(), q).circles.empty());
    q.contrast_inside_darker = false;
    const DetectionResult res = detect_circles(img, example_hough(), q);
    ASSERT_FALSE(res.circles.empty());
    EXPECT_GT(res.metrics.front().contrast, 190.0);
}

TEST(DetectCircles, AcceptsGreyAndFourChannelFrames) {
    for (int channels : {1, 4}) {
        SCOPED_TRACE(channels);
        const DetectionResult res =
            detect_circles(disc_image(255, 0, channels), example_hough(), example_quality());
        EXPECT_FALSE(res.circles.empty());
    }
}

TEST(DetectCircles, EmptyFrameOrNothingFoundGivesAnEmptyResult) {
    const auto empty_result = [](const DetectionResult& r) {
        return r.candidates.empty() && r.circles.empty() && r.metrics.empty();
    };
    EXPECT_TRUE(empty_result(detect_circles(cv::Mat(), example_hough(), example_quality())));
    const cv::Mat blank(240, 320, CV_8UC3, cv::Scalar::all(255));
    EXPECT_TRUE(empty_result(detect_circles(blank, example_hough(), example_quality())));
}

TEST(DetectCircles, SettingsBelowTheirLowerBoundsAreRaised) {
    HoughSettings h = example_hough();
    h.minDist = -5;
    h.param1 = 0;
    h.param2 = 0;
    h.minRadius = -3;
    h.maxRadius = -1;  // a negative bound would make OpenCV skip the radius search
    const DetectionResult res = detect_circles(disc_image(255, 0), h, all_tests_off());
    ASSERT_FALSE(res.candidates.empty());
    EXPECT_TRUE(std::all_of(res.candidates.begin(), res.candidates.end(),
                            [](const Circle& c) { return c.r > 0; }));
}

TEST(DetectCircles, WithEveryTestOffEveryCandidateIsAccepted) {
    cv::Mat img(240, 480, CV_8UC1, cv::Scalar(200));
    cv::circle(img, {80, 120}, 24, cv::Scalar(40), cv::FILLED);
    cv::circle(img, {240, 120}, 30, cv::Scalar(190), cv::FILLED);  // faint
    cv::circle(img, {400, 120}, 36, cv::Scalar(40), 3);            // hollow
    const DetectionResult res = detect_circles(img, example_hough(), all_tests_off());
    ASSERT_GT(res.candidates.size(), 1u);
    EXPECT_EQ(res.circles, res.candidates);
    EXPECT_EQ(res.metrics.size(), res.candidates.size());
}

TEST(DetectCircles, ExaminesOnlyTheLargest128Candidates) {
    // A grid of 187 discs of radii 8..23 gives more candidates than the cap.
    cv::Mat img(600, 900, CV_8UC1, cv::Scalar(220));
    int n = 0;
    for (int y = 30; y < 570; y += 52)
        for (int x = 30; x < 870; x += 52, ++n)
            cv::circle(img, {x, y}, 8 + (n * 7) % 16, cv::Scalar(30), cv::FILLED, cv::LINE_AA);
    HoughSettings h;
    h.dp = 1.2;
    h.param2 = 18;
    h.minRadius = 6;
    h.maxRadius = 28;
    std::vector<cv::Vec3f> raw;
    cv::HoughCircles(img, raw, cv::HOUGH_GRADIENT, h.dp, h.minDist, h.param1, h.param2, h.minRadius,
                     h.maxRadius);
    ASSERT_GT(raw.size(), kMaxCandidates);

    const DetectionResult res = detect_circles(img, h, all_tests_off());
    ASSERT_EQ(res.candidates.size(), kMaxCandidates);
    EXPECT_EQ(res.metrics.size(), kMaxCandidates) << "no candidate beyond the cap is measured";
    std::vector<float> radii;
    for (const auto& c : raw) radii.push_back(c[2]);
    std::sort(radii.begin(), radii.end(), std::greater<>());
    for (std::size_t i = 0; i < kMaxCandidates; ++i)
        EXPECT_EQ(res.candidates[i].r, static_cast<int>(std::nearbyint(radii[i]))) << i;
}

TEST(CandidatesFromHough, SortsByRadiusKeepingTheOrderOfEqualOnes) {
    const std::vector<cv::Vec3f> found = {{1, 1, 10}, {2, 2, 20}, {3, 3, 10},
                                          {4, 4, 30}, {5, 5, 20}, {6, 6, 10}};
    const std::vector<Circle> want = {{4, 4, 30}, {2, 2, 20}, {5, 5, 20},
                                      {1, 1, 10}, {3, 3, 10}, {6, 6, 10}};
    EXPECT_EQ(candidates_from_hough(found), want);
}

TEST(CandidatesFromHough, KeepsThe128LargestOfMore) {
    std::vector<cv::Vec3f> found;
    for (int i = 0; i < 300; ++i)
        found.push_back({static_cast<float>(i), 0.0f, static_cast<float>((i * 37) % 101)});
    const std::vector<Circle> got = candidates_from_hough(found);
    ASSERT_EQ(got.size(), kMaxCandidates);
    std::vector<int> radii;
    for (const auto& f : found) radii.push_back(static_cast<int>(f[2]));
    std::sort(radii.begin(), radii.end(), std::greater<>());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].r, radii[i]) << i;
}

TEST(CandidatesFromHough, RoundsHalvesToTheEvenNeighbour) {
    struct Case {
        cv::Vec3f found;
        Circle want;
    };
    const Case cases[] = {
        {{10.5f, 20.5f, 11.5f}, {10, 20, 12}},
        {{11.5f, 0.5f, 2.5f}, {12, 0, 2}},
        {{10.4f, 20.6f, 11.49f}, {10, 21, 11}},
    };
    for (const auto& c : cases) {
        const std::vector<Circle> got = candidates_from_hough({c.found});
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got.front(), c.want) << c.found;
    }
}

// On 8-bit images a lower threshold of 0 and of 1 give the same map (the
// squared Sobel magnitude is never 1), so the rows that can tell a threshold
// from the next one are checked for that too.
TEST(QualityEdgeMap, LowerThresholdIsHalfTheUpperCutTowardsZero) {
    struct Case {
        int param1;
        int noise;  // amplitude of the random test image
        int lower, upper;
        bool distinct;
    };
    const Case cases[] = {
        {1, 4, 0, 1, false}, {0, 4, 0, 1, false},      {3, 4, 1, 3, true},
        {7, 4, 3, 7, true},  {100, 60, 50, 100, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.param1);
        cv::Mat grey(60, 80, CV_8UC1);
        cv::RNG rng(3);
        rng.fill(grey, cv::RNG::UNIFORM, 0, c.noise);
        const auto canny = [&](int lo, int hi) {
            cv::Mat e;
            cv::Canny(grey, e, lo, hi, 3, true);
            return e;
        };
        const cv::Mat got = quality_edge_map(grey, c.param1);
        EXPECT_EQ(cv::countNonZero(got != canny(c.lower, c.upper)), 0);
        if (c.distinct) {
            EXPECT_GT(cv::countNonZero(got != canny(c.lower + 1, c.upper)), 0);
        }
    }
}

// Edge map with a single edge pixel at angle 0 of a circle: only the first
// sample finds it, so the edge share is 1 / number of samples.
TEST(CircleMetrics, SampleCountFollowsTheRadius) {
    struct Case {
        int r;
        int samples;
    };
    const Case cases[] = {{5, 48},   {23, 48},   {24, 50},   {30, 62},
                          {60, 125}, {114, 238}, {115, 240}, {200, 240}};
    const cv::Mat grey(500, 500, CV_8UC1, cv::Scalar(128));
    QualitySettings q;
    q.edge_tol_px = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.r);
        cv::Mat edges = cv::Mat::zeros(grey.size(), CV_8UC1);
        edges.at<uchar>(250, 250 + c.r) = 255;
        const CircleMetrics m = circle_metrics(grey, edges, {250, 250, c.r}, q);
        EXPECT_DOUBLE_EQ(m.edge_pct, 1.0 / c.samples);
    }
}

// A rounded sample point lies within 0.71 pixels of its exact place: with
// edges from radius 34.75 to 40, radii up to 34 never hit and 36 always does.
TEST(CircleMetrics, EdgeSupportLooksWithinTheRadialTolerance) {
    const cv::Mat grey(200, 200, CV_8UC1, cv::Scalar(128));
    cv::Mat edges = cv::Mat::zeros(grey.size(), CV_8UC1);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x) {
            const double d2 = (x - 100.0) * (x - 100.0) + (y - 100.0) * (y - 100.0);
            if (d2 >= 34.75 * 34.75 && d2 <= 40.0 * 40.0) edges.at<uchar>(y, x) = 255;
        }
    QualitySettings q;
    q.edge_tol_px = 2;
    EXPECT_EQ(circle_metrics(grey, edges, {100, 100, 30}, q).edge_pct, 0.0);
    q.edge_tol_px = 6;
    EXPECT_EQ(circle_metrics(grey, edges, {100, 100, 30}, q).edge_pct, 1.0);
    q.edge_tol_px = 1;
    const double tol_one = circle_metrics(grey, edges, {100, 100, 34}, q).edge_pct;
    EXPECT_GT(tol_one, 0.5);
    q.edge_tol_px = 0;  // raised to 1
    EXPECT_EQ(circle_metrics(grey, edges, {100, 100, 34}, q).edge_pct, tol_one);
}

TEST(CircleMetrics, CircleOnTheBorderCountsOutsideSamplesAsMisses) {
    const cv::Mat grey(240, 320, CV_8UC1, cv::Scalar(200));
    const cv::Mat edges(grey.size(), CV_8UC1, cv::Scalar(255));
    const CircleMetrics m = circle_metrics(grey, edges, {0, 120, 30}, QualitySettings{});
    EXPECT_GT(m.edge_pct, 0.45);
    EXPECT_LT(m.edge_pct, 0.60);
    EXPECT_DOUBLE_EQ(m.inner_mean, 200.0);
    EXPECT_DOUBLE_EQ(m.outer_mean, 200.0);
    EXPECT_DOUBLE_EQ(m.inside_edge_den, 1.0);
}

TEST(CircleMetrics, RegionsOutsideTheImageGiveTheSubstituteValues) {
    const cv::Mat grey(100, 100, CV_8UC1, cv::Scalar(90));
    const cv::Mat edges(grey.size(), CV_8UC1, cv::Scalar(255));
    const CircleMetrics m = circle_metrics(grey, edges, {-200, 50, 20}, QualitySettings{});
    EXPECT_EQ(m.edge_pct, 0.0);
    EXPECT_EQ(m.inner_mean, 0.0);
    EXPECT_EQ(m.inner_std, 999.0);
    EXPECT_EQ(m.outer_mean, 0.0);
    EXPECT_EQ(m.contrast, 0.0);
    EXPECT_EQ(m.inside_edge_den, 1.0);
    EXPECT_EQ(m.circularity, 0.0);
    EXPECT_EQ(m.axis_ratio, 0.0);

    QualitySettings solid = all_tests_off();
    solid.solid_enabled = true;
    EXPECT_FALSE(circle_passes_quality(m, solid));
    QualitySettings contrast = all_tests_off();
    contrast.contrast_enabled = true;
    contrast.contrast_min_diff = 0.5;
    EXPECT_FALSE(circle_passes_quality(m, contrast));
}

TEST(CircleMetrics, HugeCandidateFarAwayIsMeasuredWithoutOverflow) {
    const cv::Mat grey(20, 20, CV_8UC1, cv::Scalar(60));
    const cv::Mat edges(grey.size(), CV_8UC1, cv::Scalar(255));
    // Its leftmost samples fall on column 0; all others lie far outside.
    const CircleMetrics m =
        circle_metrics(grey, edges, {2'000'000'000, 10, 2'000'000'000}, QualitySettings{});
    EXPECT_GT(m.edge_pct, 0.0);
    EXPECT_LT(m.edge_pct, 0.05);
    EXPECT_DOUBLE_EQ(m.inner_mean, 60.0) << "the whole image lies inside the disc";
    EXPECT_DOUBLE_EQ(m.outer_mean, 60.0);
}

TEST(CircleMetrics, RingOutsideTheImageTakesTheInnerMean) {
    // A 3 x 3 image lies wholly inside the inner disc; the ring starts at d^2 = 36.
    const cv::Mat tiny(3, 3, CV_8UC1, cv::Scalar(70));
    QualitySettings q;
    q.inner_shrink_px = 0;
    const CircleMetrics m = circle_metrics(tiny, cv::Mat::zeros(3, 3, CV_8UC1), {1, 1, 5}, q);
    EXPECT_DOUBLE_EQ(m.inner_mean, 70.0);
    EXPECT_DOUBLE_EQ(m.outer_mean, 70.0);
    EXPECT_DOUBLE_EQ(m.contrast, 0.0);
}

TEST(CircleMetrics, InnerStatisticsArePopulationMeanAndDeviation) {
    // Left half 0, right half 100 inside a disc centred on the boundary column.
    cv::Mat grey(101, 101, CV_8UC1, cv::Scalar(0));
    grey.colRange(51, 101).setTo(100);
    grey.col(50).setTo(50);
    const cv::Mat edges = cv::Mat::zeros(grey.size(), CV_8UC1);
    QualitySettings q;
    q.inner_shrink_px = 0;
    const CircleMetrics m = circle_metrics(grey, edges, {50, 50, 10}, q);
    EXPECT_NEAR(m.inner_mean, 50.0, 1e-12);
    // 21 pixels of the centre column are 50; the rest split evenly between 0 and 100.
    const double n = 317.0;  // lattice points with d^2 <= 100
    EXPECT_NEAR(m.inner_std, std::sqrt((n - 21.0) * 2500.0 / n), 1e-9);
    EXPECT_EQ(m.inside_edge_den, 0.0);
}

// The measurement visits only the square around the candidate; checked
// against a plain evaluation over the whole image.
CircleMetrics whole_image_metrics(const cv::Mat& grey, const cv::Mat& edges, Circle c,
                                  const QualitySettings& q) {
    const int r = std::max(1, c.r), t = std::max(1, q.edge_tol_px);
    const int w = std::max(1, q.ring_width_px), s = std::max(0, q.inner_shrink_px);
    const long ri = std::max(1, r - s), lo = std::max(1, r - t);
    cv::Mat inner = cv::Mat::zeros(grey.size(), CV_8UC1), ring = inner.clone(),
            band = inner.clone();
    for (int y = 0; y < grey.rows; ++y)
        for (int x = 0; x < grey.cols; ++x) {
            const long d2 = long{x - c.x} * (x - c.x) + long{y - c.y} * (y - c.y);
            inner.at<uchar>(y, x) = d2 <= ri * ri ? 255 : 0;
            ring.at<uchar>(y, x) = d2 >= long{r + 1} * (r + 1) && d2 <= long{r + w} * (r + w);
            band.at<uchar>(y, x) = d2 >= lo * lo && d2 <= long{r + t} * (r + t);
        }
    CircleMetrics m;
    const int n_in = cv::countNonZero(inner);
    if (n_in > 0) {
        cv::Scalar mean, dev;
        cv::meanStdDev(grey, mean, dev, inner);
        m.inner_mean = mean[0];
        m.inner_std = dev[0];
        m.inside_edge_den = static_cast<double>(cv::countNonZero(edges & inner)) / n_in;
    } else {
        m.inner_std = 999.0;
        m.inside_edge_den = 1.0;
    }
    m.outer_mean = cv::countNonZero(ring) > 0 ? cv::mean(grey, ring)[0] : m.inner_mean;
    cv::Mat shape = cv::Mat::zeros(grey.size(), CV_8UC1);
    edges.copyTo(shape, band);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(shape, contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
    const std::vector<cv::Point>* best = nullptr;
    double best_len = 0;
    for (const auto& k : contours) {
        const double len = cv::arcLength(k, true);
        if (best == nullptr || len > best_len) {
            best = &k;
            best_len = len;
        }
    }
    if (best) {
        if (best_len > 1e-6)
            m.circularity = 4 * std::numbers::pi * cv::contourArea(*best) / (best_len * best_len);
        if (best->size() >= 5) {
            const auto e = cv::fitEllipse(*best);
            const double major = std::max(e.size.width, e.size.height);
            if (major > 1e-6) m.axis_ratio = std::min(e.size.width, e.size.height) / major;
        }
    }
    return m;
}

TEST(CircleMetrics, SquareEvaluationMatchesTheWholeImage) {
    cv::Mat grey(90, 120, CV_8UC1);
    cv::RNG rng(11);
    rng.fill(grey, cv::RNG::UNIFORM, 60, 200);
    cv::GaussianBlur(grey, grey, {5, 5}, 1.5);
    for (int i = 0; i < 8; ++i)
        cv::circle(grey, {rng.uniform(0, 120), rng.uniform(0, 90)}, rng.uniform(4, 20),
                   cv::Scalar(rng.uniform(0, 60)), cv::FILLED);
    const cv::Mat edges = quality_edge_map(grey, 60);
    QualitySettings q;
    for (int i = 0; i < 60; ++i) {
        const Circle c{rng.uniform(-25, 145), rng.uniform(-25, 115), rng.uniform(0, 25)};
        q.edge_tol_px = rng.uniform(0, 5);
        q.ring_width_px = rng.uniform(0, 7);
        q.inner_shrink_px = rng.uniform(-1, 5);
        SCOPED_TRACE(::testing::Message() << c.x << "," << c.y << "," << c.r);
        const CircleMetrics got = circle_metrics(grey, edges, c, q);
        const CircleMetrics want = whole_image_metrics(grey, edges, c, q);
        EXPECT_NEAR(got.inner_mean, want.inner_mean, 1e-9);
        EXPECT_NEAR(got.inner_std, want.inner_std, 1e-6);
        EXPECT_NEAR(got.outer_mean, want.outer_mean, 1e-9);
        EXPECT_NEAR(got.inside_edge_den, want.inside_edge_den, 1e-12);
        EXPECT_NEAR(got.circularity, want.circularity, 1e-9);
        EXPECT_NEAR(got.axis_ratio, want.axis_ratio, 1e-9);
    }
}

TEST(CircleMetrics, ShapeOfACleanCircleAndOfNoEdges) {
    const cv::Mat grey(200, 200, CV_8UC1, cv::Scalar(128));
    cv::Mat edges = cv::Mat::zeros(grey.size(), CV_8UC1);
    cv::ellipse(edges, {100, 100}, {40, 20}, 0, 0, 360, cv::Scalar(255), 1);
    QualitySettings q;
    q.edge_tol_px = 25;  // the whole ellipse lies in the band
    const CircleMetrics squashed = circle_metrics(grey, edges, {100, 100, 30}, q);
    EXPECT_NEAR(squashed.axis_ratio, 0.5, 0.05);

    edges.setTo(0);
    cv::circle(edges, {100, 100}, 30, cv::Scalar(255), 1);
    q.edge_tol_px = 2;
    const CircleMetrics round = circle_metrics(grey, edges, {100, 100, 30}, q);
    EXPECT_NEAR(round.axis_ratio, 1.0, 0.03);
    EXPECT_GT(round.circularity, 0.85);

    const CircleMetrics none =
        circle_metrics(grey, cv::Mat::zeros(grey.size(), CV_8UC1), {100, 100, 30}, q);
    EXPECT_EQ(none.circularity, 0.0);
    EXPECT_EQ(none.axis_ratio, 0.0);
}

TEST(CircleMetrics, MismatchedInputsAreRefused) {
    const cv::Mat grey(10, 10, CV_8UC1, cv::Scalar(0));
    EXPECT_THROW(circle_metrics(grey, cv::Mat::zeros(10, 11, CV_8UC1), {5, 5, 3}, {}),
                 std::invalid_argument);
    EXPECT_THROW(circle_metrics(cv::Mat::zeros(10, 10, CV_8UC3), grey, {5, 5, 3}, {}),
                 std::invalid_argument);
    EXPECT_THROW(filter_circles_quality(grey, cv::Mat(), {{5, 5, 3}}, {}), std::invalid_argument);
}

// Each test in turn, alone: the metric at its limit passes, just beyond fails.
TEST(CirclePassesQuality, ValueEqualToTheLimitPasses) {
    struct Case {
        const char* name;
        void (*enable)(QualitySettings&);
        void (*set)(CircleMetrics&, double);
        double limit, beyond;
    };
    const Case cases[] = {
        {"edge", [](QualitySettings& q) { q.edge_enabled = true; },
         [](CircleMetrics& m, double v) { m.edge_pct = v; }, 0.65, 0.6499},
        {"inside std", [](QualitySettings& q) { q.solid_enabled = true; },
         [](CircleMetrics& m, double v) { m.inner_std = v; }, 18.0, 18.01},
        {"inside edges", [](QualitySettings& q) { q.solid_enabled = true; },
         [](CircleMetrics& m, double v) { m.inside_edge_den = v; }, 0.04, 0.0401},
        {"contrast", [](QualitySettings& q) { q.contrast_enabled = true; },
         [](CircleMetrics& m, double v) { m.contrast = v; }, 18.0, 17.99},
        {"circularity", [](QualitySettings& q) { q.circularity_enabled = true; },
         [](CircleMetrics& m, double v) { m.circularity = v; }, 0.8, 0.799},
        {"axis ratio", [](QualitySettings& q) { q.axis_ratio_enabled = true; },
         [](CircleMetrics& m, double v) { m.axis_ratio = v; }, 0.85, 0.849},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QualitySettings q = all_tests_off();
        c.enable(q);
        CircleMetrics m;  // all other metrics 0: pass the solid tests, nothing else
        c.set(m, c.limit);
        EXPECT_TRUE(circle_passes_quality(m, q));
        c.set(m, c.beyond);
        EXPECT_FALSE(circle_passes_quality(m, q));
        EXPECT_TRUE(circle_passes_quality(m, all_tests_off()));
    }
}

TEST(FilterCirclesQuality, EdgeShareEqualToTheMinimumIsKept) {
    const cv::Mat img = disc_image(255, 0, 1);
    const cv::Mat edges = quality_edge_map(img, 100);
    QualitySettings q = example_quality();
    const Circle off_centre{163, 120, 30};  // partial support: a share strictly inside 0..1
    const CircleMetrics m = circle_metrics(img, edges, off_centre, q);
    ASSERT_GT(m.edge_pct, 0.0);
    ASSERT_LT(m.edge_pct, 1.0);
    q.edge_min_pct = m.edge_pct;
    auto [kept, metrics] = filter_circles_quality(img, edges, {off_centre}, q);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(metrics.front().edge_pct, m.edge_pct);
    q.edge_min_pct = std::nextafter(m.edge_pct, 1.0);
    EXPECT_TRUE(filter_circles_quality(img, edges, {off_centre}, q).first.empty());
}

// The filter skips measuring what an earlier test already rejected and works
// on several candidates at once; what it keeps must be exactly what measuring
// each circle on its own and testing it gives.
TEST(FilterCirclesQuality, AgreesWithMeasuringEachCircleAlone) {
    cv::Mat grey(200, 300, CV_8UC1);
    cv::RNG rng(21);
    rng.fill(grey, cv::RNG::UNIFORM, 120, 220);
    cv::GaussianBlur(grey, grey, {5, 5}, 2.0);
    std::vector<Circle> circles;
    for (int i = 0; i < 25; ++i) {
        const Circle c{rng.uniform(0, 300), rng.uniform(0, 200), rng.uniform(6, 20)};
        cv::circle(grey, {c.x, c.y}, c.r, cv::Scalar(rng.uniform(0, 200)), cv::FILLED);
        circles.push_back(c);
        circles.push_back({c.x + rng.uniform(-3, 4), c.y + rng.uniform(-3, 4), c.r});
    }
    const cv::Mat edges = quality_edge_map(grey, 80);
    QualitySettings q;
    q.edge_min_pct = 0.5;
    q.solid_enabled = true;
    q.solid_max_inside_std = 25.0;
    q.solid_max_inside_edge_den = 0.1;
    q.circularity_enabled = true;
    q.circularity_min = 0.3;
    q.axis_ratio_enabled = true;
    q.axis_ratio_min = 0.7;

    std::vector<Circle> want;
    std::vector<CircleMetrics> want_metrics;
    for (const Circle& c : circles) {
        const CircleMetrics m = circle_metrics(grey, edges, c, q);
        if (!circle_passes_quality(m, q)) continue;
        want.push_back(c);
        want_metrics.push_back(m);
    }
    ASSERT_FALSE(want.empty());
    ASSERT_LT(want.size(), circles.size());
    auto [kept, metrics] = filter_circles_quality(grey, edges, circles, q);
    EXPECT_EQ(kept, want);
    ASSERT_EQ(metrics.size(), want_metrics.size());
    for (std::size_t i = 0; i < metrics.size(); ++i) {
        EXPECT_EQ(metrics[i].edge_pct, want_metrics[i].edge_pct);
        EXPECT_EQ(metrics[i].inner_std, want_metrics[i].inner_std);
        EXPECT_EQ(metrics[i].contrast, want_metrics[i].contrast);
        EXPECT_EQ(metrics[i].circularity, want_metrics[i].circularity);
        EXPECT_EQ(metrics[i].axis_ratio, want_metrics[i].axis_ratio);
    }
}

TEST(FilterCirclesQuality, KeepsTheInputOrderOfThoseThatPass) {
    cv::Mat img(200, 400, CV_8UC1, cv::Scalar(230));
    cv::circle(img, {60, 100}, 20, cv::Scalar(20), cv::FILLED);
    cv::circle(img, {200, 100}, 20, cv::Scalar(225), cv::FILLED);  // too faint
    cv::circle(img, {340, 100}, 20, cv::Scalar(20), cv::FILLED);
    const cv::Mat edges = quality_edge_map(img, 100);
    QualitySettings q = all_tests_off();
    q.contrast_enabled = true;
    const std::vector<Circle> input = {{340, 100, 20}, {200, 100, 20}, {60, 100, 20}};
    auto [kept, metrics] = filter_circles_quality(img, edges, input, q);
    EXPECT_EQ(kept, (std::vector<Circle>{{340, 100, 20}, {60, 100, 20}}));
    ASSERT_EQ(metrics.size(), 2u);
    EXPECT_NEAR(metrics[0].contrast, 210.0, 1.0);
}

}  // namespace
}  // namespace camaralumo
