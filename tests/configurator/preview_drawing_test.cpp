// What the preview draws on a frame, and the settings records it is given.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "camera/vision/detection_settings.h"
#include "configurator/camera_tester.h"

namespace camaralumo {
namespace {

cv::Vec3b bgr(Colour c) {
    return cv::Vec3b(static_cast<uchar>(c.b), static_cast<uchar>(c.g), static_cast<uchar>(c.r));
}

int count_colour(const cv::Mat& image, cv::Rect area, Colour c) {
    area &= cv::Rect(0, 0, image.cols, image.rows);
    int n = 0;
    for (int y = area.y; y < area.y + area.height; ++y)
        for (int x = area.x; x < area.x + area.width; ++x)
            if (image.at<cv::Vec3b>(y, x) == bgr(c)) ++n;
    return n;
}

// Pixels whose green is well above the grey background: anti-aliased text in a green colour.
int count_greenish(const cv::Mat& image, cv::Rect area) {
    area &= cv::Rect(0, 0, image.cols, image.rows);
    int n = 0;
    for (int y = area.y; y < area.y + area.height; ++y)
        for (int x = area.x; x < area.x + area.width; ++x)
            if (image.at<cv::Vec3b>(y, x)[1] > 170) ++n;
    return n;
}

const cv::Mat kGrey(240, 320, CV_8UC3, cv::Scalar(90, 90, 90));

TEST(PreviewDrawing, GuidesOnACopy) {
    const cv::Mat frame = kGrey.clone();
    const OverlaySettings overlay;
    const cv::Mat out = draw_preview_result(frame, DetectionResult{}, overlay);
    EXPECT_EQ(cv::norm(frame, kGrey, cv::NORM_L1), 0) << "the input is not drawn on";
    // A cross 26 pixels across: its arms end 13 pixels from the centre.
    EXPECT_EQ(out.at<cv::Vec3b>(120, 160 + 12), bgr(overlay.cross_color));
    EXPECT_EQ(out.at<cv::Vec3b>(120 + 12, 160), bgr(overlay.cross_color));
    EXPECT_EQ(out.at<cv::Vec3b>(120, 160 + 20), bgr(Colour{90, 90, 90}));
    // The guide circle: radius diameter / 2.
    EXPECT_EQ(out.at<cv::Vec3b>(120, 160 + 60), bgr(overlay.circle_color));
    EXPECT_EQ(out.at<cv::Vec3b>(120 - 60, 160), bgr(overlay.circle_color));
}

TEST(PreviewDrawing, SmallestGuideCircleStillHasRadiusOne) {
    OverlaySettings overlay;
    overlay.cross_color = {90, 90, 90};  // out of the way
    overlay.circle_color = {0, 0, 200};
    for (int diameter : {1, 0}) {
        overlay.circle_diameter = diameter;
        const cv::Mat out = draw_preview_result(kGrey, DetectionResult{}, overlay);
        EXPECT_GT(count_colour(out, {159, 119, 3, 3}, overlay.circle_color), 0) << diameter;
        EXPECT_EQ(count_colour(out, {0, 0, 320, 240}, overlay.circle_color),
                  count_colour(out, {158, 118, 5, 5}, overlay.circle_color))
            << "nothing beyond radius 1";
    }
}

TEST(PreviewDrawing, MarksTakeThePaletteInTurn) {
    OverlaySettings overlay;
    overlay.detector_color_1 = {1, 2, 3};
    overlay.detector_color_2 = {4, 5, 6};
    DetectionResult result;
    for (int i = 0; i < 5; ++i) result.circles.push_back({30 + 60 * i, 200, 12});
    result.candidates = result.circles;
    const cv::Mat out = draw_preview_result(kGrey, result, overlay);
    const Colour expected[5] = {{1, 2, 3}, {4, 5, 6}, {0, 220, 0}, {255, 180, 0}, {1, 2, 3}};
    for (int i = 0; i < 5; ++i) {
        const Circle& c = result.circles[static_cast<size_t>(i)];
        EXPECT_EQ(out.at<cv::Vec3b>(c.y, c.x - c.r), bgr(expected[i])) << "outline of #" << i + 1;
        EXPECT_EQ(out.at<cv::Vec3b>(c.y, c.x), bgr(expected[i])) << "centre dot of #" << i + 1;
    }
}

TEST(PreviewDrawing, LabelNearTheTopStaysInTheImage) {
    OverlaySettings overlay;
    overlay.detector_color_1 = {10, 250, 10};
    DetectionResult result;
    result.circles = {{60, 10, 5}};  // label would stand at y = 4 without the limit
    const cv::Mat out = draw_preview_result(kGrey, result, overlay);
    // Text right of the circle, on the rows above the baseline 18.
    EXPECT_GT(count_greenish(out, {75, 8, 120, 11}), 10);
    EXPECT_EQ(count_greenish(out, {75, 22, 200, 28}), 0);  // above the guide circle
}

TEST(PreviewDrawing, RejectedCandidatesAreNotDrawn) {
    OverlaySettings overlay;
    overlay.detector_color_1 = {10, 250, 10};
    DetectionResult result;
    result.candidates = {{60, 60, 12}};
    const cv::Mat out = draw_preview_result(kGrey, result, overlay);
    EXPECT_EQ(count_colour(out, {0, 0, 320, 240}, overlay.detector_color_1), 0);
}

TEST(PreviewSettings, AbsentKeysGiveTheRecordDefaults) {
    const RuntimeConfig empty;
    const HoughSettings h = hough_from_config(empty);
    EXPECT_EQ(h.dp, 1.2);
    EXPECT_EQ(h.minDist, 20);
    EXPECT_EQ(h.maxRadius, 16);
    const QualitySettings q = quality_from_config(empty);
    EXPECT_TRUE(q.edge_enabled);
    EXPECT_FALSE(q.solid_enabled);
    EXPECT_EQ(q.ring_width_px, 4);
    EXPECT_EQ(overlay_from_config(empty), OverlaySettings{});
}

TEST(PreviewSettings, ReadTheConfigurationKeys) {
    RuntimeConfig c;
    c.set("hc_dp", 2.5);
    c.set("hc_minDist", 7LL);
    c.set("hc_param1", 50LL);
    c.set("hc_param2", 12LL);
    c.set("hc_minRadius", 3LL);
    c.set("hc_maxRadius", 0LL);
    c.set("qc_edge_min_pct", 0.5);
    c.set("qc_inner_shrink_px", 0LL);
    c.set("cross_color", Colour{1, 2, 3});
    c.set("circle_diameter", 40LL);
    c.set("detector_color_2", Colour{9, 8, 7});
    const HoughSettings h = hough_from_config(c);
    EXPECT_EQ(h.dp, 2.5);
    EXPECT_EQ(h.minDist, 7);
    EXPECT_EQ(h.param1, 50);
    EXPECT_EQ(h.param2, 12);
    EXPECT_EQ(h.minRadius, 3);
    EXPECT_EQ(h.maxRadius, 0);
    const QualitySettings q = quality_from_config(c);
    EXPECT_EQ(q.edge_min_pct, 0.5);
    EXPECT_EQ(q.inner_shrink_px, 0);
    const OverlaySettings o = overlay_from_config(c);
    EXPECT_EQ(o.cross_color, (Colour{1, 2, 3}));
    EXPECT_EQ(o.circle_diameter, 40);
    EXPECT_EQ(o.detector_color_2, (Colour{9, 8, 7}));
    EXPECT_EQ(o.detector_color_1, OverlaySettings{}.detector_color_1);
}

TEST(PreviewSettings, QualitySwitchesTakeWholeNumbersAndFlags) {
    const std::vector<std::pair<ConfigValue, bool>> cases = {
        {ConfigValue(0LL), false},
        {ConfigValue(1LL), true},
        {ConfigValue(2LL), true},
        {ConfigValue(false), false},
        {ConfigValue(true), true},
        {ConfigValue(std::string("off")), false},
        {ConfigValue(std::string("1")), true}};
    for (const auto& [value, on] : cases) {
        RuntimeConfig c;
        for (const char* key :
             {"qc_edge_enabled", "qc_solid_enabled", "qc_contrast_enabled",
              "qc_contrast_inside_darker", "qc_circularity_enabled", "qc_axis_ratio_enabled"})
            c.set(key, value);
        const QualitySettings q = quality_from_config(c);
        EXPECT_EQ(q.edge_enabled, on) << to_display_text(value);
        EXPECT_EQ(q.solid_enabled, on) << to_display_text(value);
        EXPECT_EQ(q.contrast_enabled, on) << to_display_text(value);
        EXPECT_EQ(q.contrast_inside_darker, on) << to_display_text(value);
        EXPECT_EQ(q.circularity_enabled, on) << to_display_text(value);
        EXPECT_EQ(q.axis_ratio_enabled, on) << to_display_text(value);
    }
}

}  // namespace
}  // namespace camaralumo
