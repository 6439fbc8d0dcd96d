#include "camera/vision/overlay_drawing.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace camaralumo {
namespace {

const cv::Vec3b kBlack(0, 0, 0);
const cv::Vec3b kRed(0, 0, 255);
const cv::Vec3b kGreen(0, 255, 0);

cv::Mat black(int w, int h) {
    return cv::Mat(h, w, CV_8UC3, cv::Scalar::all(0));
}

// Columns of `row` that are not black.
std::vector<int> lit_columns(const cv::Mat& img, int row) {
    std::vector<int> cols;
    for (int x = 0; x < img.cols; ++x)
        if (img.at<cv::Vec3b>(row, x) != kBlack) cols.push_back(x);
    return cols;
}

TEST(DrawCenterCross, SpansTheImageThroughItsCentre) {
    cv::Mat img = black(720, 540);
    cv::Mat& same = draw_center_cross(img);
    EXPECT_EQ(&same, &img);
    for (int y = 0; y < 540; ++y) ASSERT_EQ(img.at<cv::Vec3b>(y, 360), kRed) << y;
    for (int x = 0; x < 720; ++x) ASSERT_EQ(img.at<cv::Vec3b>(270, x), kRed) << x;
    EXPECT_EQ(lit_columns(img, 100), std::vector<int>{360});
    EXPECT_EQ(cv::countNonZero(img.reshape(1)), 720 + 540 - 1);
}

TEST(DrawCenterCross, ThicknessIsCutAndAtLeastOne) {
    struct Case {
        double thickness;
        std::vector<int> cols;
    };
    const Case cases[] = {{0, {360}}, {-2, {360}}, {1.9, {360}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.thickness);
        cv::Mat img = black(720, 540);
        draw_center_cross(img, {255, 0, 0}, c.thickness);
        EXPECT_EQ(lit_columns(img, 100), c.cols);
    }
    cv::Mat thick = black(720, 540);
    draw_center_cross(thick, {255, 0, 0}, 3);
    const std::vector<int> cols = lit_columns(thick, 100);
    ASSERT_GT(cols.size(), 1u);
    EXPECT_EQ(cols.front() + cols.back(), 2 * 360) << "centred on column 360";
}

TEST(DrawCenterCross, OddSizesUseIntegerHalves) {
    cv::Mat img = black(721, 541);
    draw_center_cross(img);
    EXPECT_EQ(lit_columns(img, 10), std::vector<int>{360});
    EXPECT_EQ(img.at<cv::Vec3b>(270, 5), kRed);
    EXPECT_EQ(img.at<cv::Vec3b>(271, 5), kBlack);
}

TEST(DrawCenterCircle, RadiusIsHalfTheDiameterAtLeastOne) {
    struct Case {
        double diameter;
        int radius;
    };
    const Case cases[] = {{121, 60}, {120, 60}, {1, 1}, {0, 1}, {7.9, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.diameter);
        cv::Mat img = black(200, 200);
        draw_center_circle(img, c.diameter);
        EXPECT_EQ(lit_columns(img, 100), (std::vector<int>{100 - c.radius, 100 + c.radius}));
        EXPECT_EQ(img.at<cv::Vec3b>(100 + c.radius, 100), kGreen);
    }
}

TEST(DrawCenterCircle, ThicknessIsCutToAWholeNumber) {
    cv::Mat thin = black(200, 200);
    draw_center_circle(thin, 120, {0, 255, 0}, 1.7);
    EXPECT_EQ(lit_columns(thin, 100), (std::vector<int>{40, 160}));
    cv::Mat thick = black(200, 200);
    draw_center_circle(thick, 120, {0, 255, 0}, 3);
    EXPECT_GT(lit_columns(thick, 100).size(), 2u);
}

// Beyond what OpenCV draws, the guides are drawn at its thickest instead of
// failing at every frame.
TEST(DrawGuides, ThicknessBeyondTheDrawingLimitIsDrawnAtTheLimit) {
    for (const double thickness : {40000.0, 1e12}) {
        SCOPED_TRACE(thickness);
        cv::Mat cross = black(64, 48);
        ASSERT_NO_THROW(draw_center_cross(cross, {0, 0, 255}, thickness));
        EXPECT_EQ(cv::countNonZero(cross.reshape(1)), 64 * 48) << "the whole frame is the cross";
        cv::Mat circle = black(64, 48);
        ASSERT_NO_THROW(draw_center_circle(circle, 20, {0, 255, 0}, thickness));
        EXPECT_EQ(circle.at<cv::Vec3b>(24, 32), kGreen);
    }
}

// The box is blended over a white frame: box pixels become 153, text pixels
// differ from that, everything outside stays 255.
class HudTest : public ::testing::Test {
  protected:
    cv::Mat frame = cv::Mat(540, 720, CV_8UC3, cv::Scalar::all(255));

    // Bounds of the pixels that are neither white nor box grey.
    cv::Rect text_bounds(cv::Rect within) const {
        cv::Mat grey;
        cv::cvtColor(frame(within), grey, cv::COLOR_BGR2GRAY);
        cv::Mat mask = (grey != 153) & (grey != 255);
        std::vector<cv::Point> pts;
        cv::findNonZero(mask, pts);
        if (pts.empty()) return {};
        return cv::boundingRect(pts) + within.tl();
    }
    // Bounds of the darkened pixels.
    cv::Rect box_bounds() const {
        cv::Mat grey;
        cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
        std::vector<cv::Point> pts;
        cv::findNonZero(grey != 255, pts);
        return cv::boundingRect(pts);
    }
};

TEST_F(HudTest, TwoShortEntriesGiveTheMinimumBox) {
    draw_colored_hud(frame, {{"HH", {255, 0, 0}}, {"HH", {0, 0, 255}}});
    // From (10, 10) to (290, 70), both corners included.
    EXPECT_EQ(box_bounds(), cv::Rect(10, 10, 281, 61));
    EXPECT_EQ(frame.at<cv::Vec3b>(10, 10), cv::Vec3b(153, 153, 153)) << "60 % of white";
    EXPECT_EQ(frame.at<cv::Vec3b>(70, 290), cv::Vec3b(153, 153, 153));
    EXPECT_EQ(frame.at<cv::Vec3b>(71, 290), cv::Vec3b(255, 255, 255));
    EXPECT_EQ(frame.at<cv::Vec3b>(70, 291), cv::Vec3b(255, 255, 255));

    // Capital letters sit on the baseline (anti-aliasing may touch the row
    // below): 34 for the first line, 22 rows lower for the second.
    const cv::Rect first = text_bounds({10, 10, 281, 29});
    const cv::Rect second = text_bounds({10, 39, 281, 32});
    EXPECT_GE(first.br().y - 1, 34);
    EXPECT_LE(first.br().y - 1, 35);
    EXPECT_EQ(second.br().y - first.br().y, 22);
    EXPECT_EQ(second.y - first.y, 22);
    EXPECT_GE(first.x, 18);
    EXPECT_LE(first.x, 20);
    EXPECT_EQ(frame.at<cv::Vec3b>(first.y + first.height / 2, first.x)[0] > 153, true)
        << "first line in its colour (blue)";
    EXPECT_GT(frame.at<cv::Vec3b>(second.y + second.height / 2, second.x)[2], 153)
        << "second line in its colour (red)";
}

TEST_F(HudTest, WideTextWidensTheBox) {
    const std::string text(40, 'W');
    int baseline = 0;
    const int w = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, 0.6, 1, &baseline).width;
    ASSERT_GT(w, 264);
    draw_colored_hud(frame, {{text, {0, 0, 0}}});
    EXPECT_EQ(box_bounds(), cv::Rect(10, 10, w + 16 + 1, 16 + 22 + 1));
}

TEST_F(HudTest, OriginAndOpacityAreHonoured) {
    frame.setTo(cv::Scalar(100, 200, 250));
    draw_colored_hud(frame, {{"x", {0, 255, 0}}}, {400, 300}, 0.5);
    EXPECT_EQ(frame.at<cv::Vec3b>(300, 400), cv::Vec3b(50, 100, 125));
    EXPECT_EQ(frame.at<cv::Vec3b>(299, 400), cv::Vec3b(100, 200, 250));
    EXPECT_EQ(frame.at<cv::Vec3b>(300, 399), cv::Vec3b(100, 200, 250));
}

TEST_F(HudTest, BoxReachingPastTheFrameIsClipped) {
    draw_colored_hud(frame, {{"a", {0, 0, 0}}, {"b", {0, 0, 0}}}, {600, 500});
    EXPECT_EQ(box_bounds(), cv::Rect(600, 500, 120, 40));
    EXPECT_EQ(frame.at<cv::Vec3b>(539, 719), cv::Vec3b(153, 153, 153));
}

TEST_F(HudTest, NoEntriesLeaveTheFrameUntouched) {
    cv::RNG(9).fill(frame, cv::RNG::UNIFORM, 0, 256);
    const cv::Mat before = frame.clone();
    draw_colored_hud(frame, {});
    EXPECT_EQ(cv::norm(frame, before, cv::NORM_INF), 0.0);
}

}  // namespace
}  // namespace camaralumo
