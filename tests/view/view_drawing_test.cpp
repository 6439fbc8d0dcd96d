// What the camera view draws on a frame, checked on frames in memory.
#include "runtime/view/view_drawing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <opencv2/imgproc.hpp>

#include "sim/camera/scene.h"
#include "sim/marks/synthetic_marks.h"

namespace camaralumo {
namespace {

const cv::Vec3b kYellow(0, 255, 255);   // detector colour 1
const cv::Vec3b kMagenta(255, 0, 255);  // detector colour 2
const cv::Vec3b kRed(0, 0, 255);        // cross
const Colour kColour1{0, 255, 255}, kColour2{255, 0, 255}, kWhite{255, 255, 255};

cv::Mat grey(int w = 720, int h = 540) {
    return cv::Mat(h, w, CV_8UC3, cv::Scalar::all(128));
}

int pixels_of(const cv::Mat& img, const cv::Vec3b& colour) {
    cv::Mat mask;
    cv::inRange(img, cv::Scalar(colour[0], colour[1], colour[2]),
                cv::Scalar(colour[0], colour[1], colour[2]), mask);
    return cv::countNonZero(mask);
}

DetectionResult found(std::vector<Circle> circles) {
    DetectionResult r;
    r.candidates = circles;
    r.circles = circles;
    for (size_t i = 0; i < circles.size(); ++i) r.metrics.push_back({0.91, 0, 3.25, 0, 75.5});
    return r;
}

TEST(ViewDrawing, RecognitionLinesFollowTheNumberOfCircles) {
    struct Case {
        const char* label;
        std::vector<Circle> circles;
        std::vector<HudEntry> lines;
    };
    const std::vector<Case> cases = {
        {"none", {}, {}},
        {"one right and below",
         {{370, 275, 14}},
         {{"Circulo 1: dx=10px  dy=5px  D=28px", kColour1}}},
        {"one left and above: negative",
         {{320, 240, 12}},
         {{"Circulo 1: dx=-40px  dy=-30px  D=24px", kColour1}}},
        {"two, in the order given (larger first)",
         {{500, 100, 15}, {100, 400, 10}},
         {{"Circulo 1: dx=140px  dy=-170px  D=30px", kColour1},
          {"Circulo 2: dx=-260px  dy=130px  D=20px", kColour2}}},
        {"three: outlines only", {{100, 100, 12}, {300, 300, 11}, {600, 400, 10}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        cv::Mat frame = grey();
        const auto lines = draw_recognised_circles(frame, found(c.circles), ViewLook{}, false);
        ASSERT_EQ(lines.size(), c.lines.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].text, c.lines[i].text);
            EXPECT_EQ(lines[i].colour, c.lines[i].colour);
        }
        EXPECT_EQ(pixels_of(frame, kYellow) > 0, !c.circles.empty());
        EXPECT_EQ(pixels_of(frame, kMagenta) > 0, c.circles.size() == 2);
        EXPECT_EQ(pixels_of(frame, kRed), 0) << "no centre cross in recognition mode";
    }
}

TEST(ViewDrawing, ThreeOrMoreCirclesAreDrawnThinnerThanOneOrTwo) {
    const Circle c{360, 270, 40};
    cv::Mat one = grey(), three = grey();
    draw_recognised_circles(one, found({c}), ViewLook{}, false);
    draw_recognised_circles(three, found({c, {100, 100, 10}, {600, 100, 10}}), ViewLook{}, false);
    // Across the outline on the row of the centre, right of it.
    const auto width = [&](const cv::Mat& img) {
        int n = 0;
        for (int x = 390; x < 420; ++x) n += img.at<cv::Vec3b>(270, x) == kYellow;
        return n;
    };
    EXPECT_EQ(width(three), 1);
    EXPECT_GE(width(one), 2);
}

TEST(ViewDrawing, TheMetricsTextAppearsOnlyWithTheDebugOverlay) {
    const Circle c{200, 200, 12};
    // Only the text lies in this box right of and above the circle's outline.
    const cv::Rect text_box(c.x + 17, c.y - 20, 120, 15);
    for (const bool debug : {false, true}) {
        cv::Mat frame = grey();
        draw_recognised_circles(frame, found({c}), ViewLook{}, debug);
        EXPECT_EQ(cv::norm(frame(text_box), grey()(text_box), cv::NORM_INF) > 0, debug) << debug;
    }
}

TEST(ViewDrawing, TheCameraLinesAndTheirNumberFormats) {
    struct Case {
        int w, h;
        double measured, configured;
        const char* text;
    };
    const Case cases[] = {
        {720, 540, 0.0, 30, "Dimension: 720x540  @   0.0 fps (30)"},
        {1920, 1200, 29.94, 29.97, "Dimension: 1920x1200  @  29.9 fps (30)"},
        {640, 480, 123.3, 7.4, "Dimension: 640x480  @ 123.3 fps (7)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dimension_line(c.w, c.h, c.measured, c.configured), c.text);
    EXPECT_EQ(exposure_line(10, 2.5), "Exposicion: 10.0   Ganancia: 2.5");
    EXPECT_EQ(exposure_line(0.26, -1.04), "Exposicion: 0.3   Ganancia: -1.0");
}

TEST(ViewDrawing, GuidesWithAndWithoutTheHud) {
    ViewLook look;
    look.configured_fps = 30;
    look.exposure = 8;
    look.gain = 1.5;
    cv::Mat frame = grey();
    const auto lines = draw_guides(frame, look, 12.5);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "Dimension: 720x540  @  12.5 fps (30)");
    EXPECT_EQ(lines[1].text, "Exposicion: 8.0   Ganancia: 1.5");
    EXPECT_EQ(lines[0].colour, kWhite);
    EXPECT_EQ(frame.at<cv::Vec3b>(500, 360), kRed);  // the cross, far from the guide circle

    look.show_hud = false;
    cv::Mat bare = grey();
    EXPECT_TRUE(draw_guides(bare, look, 12.5).empty());
    EXPECT_EQ(bare.at<cv::Vec3b>(500, 360), kRed);
}

TEST(ViewDrawing, AWholeFrameGetsThePanelOnlyWhenThereAreLines) {
    QualityControl qc;
    const HoughSettings hough;
    // Recognition off with the HUD: the panel darkens the top-left corner.
    cv::Mat frame = grey();
    draw_view_frame(frame, false, hough, qc, ViewLook{}, 0.0);
    EXPECT_LT(frame.at<cv::Vec3b>(14, 14)[0], 128);
    // Recognition on with nothing to find: a bare frame.
    cv::Mat bare = grey();
    draw_view_frame(bare, true, hough, qc, ViewLook{}, 0.0);
    EXPECT_EQ(cv::norm(bare, grey(), cv::NORM_INF), 0.0);
    // Recognition on a rendered mark: one line's panel and the circle in colour 1.
    sim::SceneSettings s;
    s.width = 720;
    s.height = 540;
    s.px_per_mm = 5;
    s.camera_x_mm = 10;
    s.camera_y_mm = 10;
    s.marks = {{12, 9, 5}};
    cv::Mat scene = sim::render_scene(s, 0, 1);
    draw_view_frame(scene, true, hough, qc, ViewLook{}, 0.0);
    EXPECT_GT(pixels_of(scene, kYellow), 0);
    EXPECT_EQ(pixels_of(scene, kRed), 0);
}

// The status line of one mark at a sub-pixel place: whole pixels as before
// with the refinement off, the refined offset with two decimals with it on.
TEST(ViewDrawing, TheStatusLineGivesTheRefinedOffsetOnlyWithTheOption) {
    sim::MarkPicture picture;
    picture.width = 720;
    picture.height = 540;
    const sim::TrueMark mark{372.37, 265.62, 12.5};
    cv::Mat bgr;
    cv::cvtColor(sim::render_marks(picture, {mark}), bgr, cv::COLOR_GRAY2BGR);
    const double want_dx = mark.x - 360, want_dy = mark.y - 270;
    for (const bool refine : {false, true}) {
        SCOPED_TRACE(refine);
        QualityControl qc;
        qc.refine_subpixel = refine;
        cv::Mat frame = bgr.clone();
        const auto lines = draw_recognition(frame, HoughSettings{}, qc, ViewLook{});
        ASSERT_EQ(lines.size(), 1u);
        const std::string& text = lines[0].text;
        double dx = 0, dy = 0;
        int diameter = 0;
        ASSERT_EQ(
            std::sscanf(text.c_str(), "Circulo 1: dx=%lfpx  dy=%lfpx  D=%dpx", &dx, &dy, &diameter),
            3)
            << text;
        EXPECT_EQ(text.find('.') != std::string::npos, refine) << text;
        if (refine) {
            EXPECT_NEAR(dx, want_dx, 0.05) << text;
            EXPECT_NEAR(dy, want_dy, 0.05) << text;
        } else {
            EXPECT_NEAR(dx, want_dx, 1.0) << text;
            EXPECT_NEAR(dy, want_dy, 1.0) << text;
        }
        EXPECT_GT(pixels_of(frame, kYellow), 0);
    }
}

TEST(ViewDrawing, TheFirstFrameShowsARateOfZero) {
    MeasuredRate rate;
    EXPECT_EQ(rate.value(), 0.0);
    rate.tick(1000.0);
    EXPECT_EQ(rate.value(), 0.0);  // one frame: no rate yet
    rate.tick(1000.25);
    EXPECT_DOUBLE_EQ(rate.value(), 4.0);
    rate.tick(1000.25);  // the clock did not move: the rate stays
    EXPECT_DOUBLE_EQ(rate.value(), 4.0);
    rate.tick(1000.35);
    EXPECT_NEAR(rate.value(), 10.0, 1e-9);
}

}  // namespace
}  // namespace camaralumo
