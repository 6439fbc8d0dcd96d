// The manual selection's arithmetic and drawing, without a window.
#include "runtime/selection/circle_pick.h"

#include <gtest/gtest.h>

#include <limits>

namespace camaralumo {
namespace {

TEST(SelectionLayout, DrawAreaIsTheCameraImageElseAFallbackAtTheFrameSize) {
    const SelectionLayout known = selection_layout(cv::Rect(40, 60, 800, 500), {1280, 1024});
    EXPECT_EQ(known.draw_area, cv::Rect(40, 60, 800, 500));
    // 1280 x 1024 into 800 x 500: scale 500/1024, content 625 x 500 in the middle.
    EXPECT_EQ(known.letterbox.content, cv::Rect(87, 0, 625, 500));
    const SelectionLayout unknown = selection_layout(std::nullopt, {640, 480});
    EXPECT_EQ(unknown.draw_area, cv::Rect(100, 100, 640, 480));
    EXPECT_EQ(unknown.letterbox.content, cv::Rect(0, 0, 640, 480));
    EXPECT_DOUBLE_EQ(unknown.letterbox.scale, 1.0);
}

struct ClickCase {
    const char* name;
    int x, y;
    std::optional<cv::Point> frame_point;
};

class WindowToFrame : public ::testing::TestWithParam<ClickCase> {};

// A 1280 x 1024 frame shown in 800 x 500: content (87, 0) 625 x 500, scale 0.48828125.
TEST_P(WindowToFrame, ClicksMapThroughTheLetterbox) {
    const Letterbox box = letterbox_geometry({1280, 1024}, 800, 500);
    EXPECT_EQ(window_to_frame(box, GetParam().x, GetParam().y), GetParam().frame_point);
}

INSTANTIATE_TEST_SUITE_P(
    Clicks, WindowToFrame,
    ::testing::Values(ClickCase{"content_origin", 87, 0, cv::Point(0, 0)},
                      ClickCase{"left_bar", 86, 250, std::nullopt},
                      ClickCase{"right_bar", 712, 250, std::nullopt},  // right edge excluded
                      ClickCase{"last_column", 711, 499, cv::Point(1278, 1022)},
                      ClickCase{"below_content", 400, 500, std::nullopt},
                      ClickCase{"middle", 400, 250, cv::Point(641, 512)},
                      ClickCase{"negative", -3, 10, std::nullopt}),
    [](const auto& p) { return std::string(p.param.name); });

struct PickCase {
    const char* name;
    std::vector<Circle> circles;
    cv::Point click;
    std::optional<size_t> picked;
};

class PickCircle : public ::testing::TestWithParam<PickCase> {};

TEST_P(PickCircle, NearestWithinOnePointTwoRadii) {
    EXPECT_EQ(pick_circle(GetParam().circles, GetParam().click), GetParam().picked);
}

INSTANTIATE_TEST_SUITE_P(
    Clicks, PickCircle,
    ::testing::Values(
        PickCase{"centre", {{100, 100, 20}}, {100, 100}, 0},
        PickCase{"at_one_point_two_radii", {{100, 100, 20}}, {124, 100}, 0},
        PickCase{"just_beyond", {{100, 100, 20}}, {125, 100}, std::nullopt},
        PickCase{"just_beyond_diagonally", {{100, 100, 20}}, {117, 117}, std::nullopt},
        PickCase{"overlapping_nearer_centre_wins", {{100, 100, 30}, {140, 100, 30}}, {125, 100}, 1},
        PickCase{"tie_goes_to_the_lower_number", {{100, 100, 30}, {140, 100, 30}}, {120, 100}, 0},
        PickCase{"smaller_but_nearer", {{100, 100, 60}, {130, 100, 8}}, {128, 100}, 1},
        PickCase{"fifth_is_not_offered",
                 {{10, 10, 5}, {50, 10, 5}, {90, 10, 5}, {130, 10, 5}, {170, 10, 5}},
                 {170, 10},
                 std::nullopt},
        PickCase{"none", {}, {0, 0}, std::nullopt}),
    [](const auto& p) { return std::string(p.param.name); });

struct OffsetCase {
    const char* name;
    cv::Size frame;
    Circle picked;
    double px_per_mm;
    double x, y;
};

class SelectionOffset : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(SelectionOffset, ImageAxesDividedByTheScale) {
    const OffsetCase& c = GetParam();
    const MarkOffset o = selection_offset(c.frame, c.picked, c.px_per_mm);
    EXPECT_DOUBLE_EQ(o.x, c.x);
    EXPECT_DOUBLE_EQ(o.y, c.y);
}

INSTANTIATE_TEST_SUITE_P(Scales, SelectionOffset,
                         ::testing::Values(
                             // 25 px right of and 40 px above the centre of 640 x 480.
                             OffsetCase{"millimetres", {640, 480}, {345, 200, 10}, 10.0, 2.5, -4.0},
                             OffsetCase{
                                 "pixels_with_scale_0", {640, 480}, {345, 200, 10}, 0.0, 25, -40},
                             OffsetCase{"pixels_when_not_a_number",
                                        {640, 480},
                                        {345, 200, 10},
                                        std::numeric_limits<double>::quiet_NaN(),
                                        25,
                                        -40},
                             // Odd sizes: the centre is rounded down (column 360, row 240).
                             OffsetCase{"odd_frame", {721, 481}, {360, 250, 10}, 0.0, 0, 10}),
                         [](const auto& p) { return std::string(p.param.name); });

cv::Vec3b colour_at(const cv::Mat& image, int x, int y) {
    return image.at<cv::Vec3b>(y, x);
}
cv::Vec3b as_pixel(const cv::Scalar& s) {
    return {static_cast<uchar>(s[0]), static_cast<uchar>(s[1]), static_cast<uchar>(s[2])};
}

TEST(SelectionDrawing, CandidatesInTheirColoursUnderABannerAndTheConfirmationInGreen) {
    const cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(10, 60, 200));
    const std::vector<Circle> circles{
        {100, 200, 30}, {250, 200, 30}, {400, 200, 30}, {550, 200, 30}, {320, 400, 30}};
    const cv::Mat banner = selection_banner_image(frame, circles);
    ASSERT_EQ(banner.size(), frame.size());
    EXPECT_EQ(cv::norm(frame, cv::Mat(frame.size(), CV_8UC3, cv::Scalar(10, 60, 200))), 0)
        << "the frame itself is not drawn on";
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(colour_at(banner, circles[i].x + 30, circles[i].y),
                  as_pixel(selection_colour(i)));
        EXPECT_EQ(colour_at(banner, circles[i].x, circles[i].y), as_pixel(selection_colour(i)));
    }
    EXPECT_EQ(colour_at(banner, 350, 400), cv::Vec3b(10, 60, 200)) << "no fifth candidate";
    // The band is black but for the white text: grey everywhere, no frame colour.
    cv::Mat blue, red;
    cv::extractChannel(banner(cv::Rect(0, 0, 640, 32)), blue, 0);
    cv::extractChannel(banner(cv::Rect(0, 0, 640, 32)), red, 2);
    EXPECT_EQ(colour_at(banner, 639, 31), cv::Vec3b(0, 0, 0));
    EXPECT_GT(cv::countNonZero(blue > 100), 300) << "banner text";
    EXPECT_EQ(cv::countNonZero(blue != red), 0) << "the band covers the frame";

    const cv::Mat confirmed = selection_confirmation_image(banner, circles[1]);
    EXPECT_EQ(colour_at(confirmed, 250 + 30, 200), cv::Vec3b(0, 255, 0));
    EXPECT_EQ(colour_at(confirmed, 100 + 30, 200), as_pixel(selection_colour(0)));
    cv::Mat text_rows;
    cv::inRange(confirmed(cv::Rect(0, 440, 200, 40)), cv::Scalar(0, 255, 0), cv::Scalar(0, 255, 0),
                text_rows);
    EXPECT_GT(cv::countNonZero(text_rows), 100) << "the confirmation text near the bottom";
}

}  // namespace
}  // namespace camaralumo
