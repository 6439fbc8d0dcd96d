#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "camera/vision/circle_detection.h"

namespace camaralumo {
namespace {

// Rows [top, top + h) and columns [left, left + w) hold the picture; the rest
// must be `pad`.
void expect_layout(const cv::Mat& canvas, cv::Rect picture, const cv::Scalar& pad) {
    cv::Mat outside(canvas.size(), CV_8UC1, cv::Scalar(255));
    outside(picture).setTo(0);
    cv::Mat diff;
    cv::absdiff(canvas, pad, diff);
    if (diff.channels() > 1) cv::cvtColor(diff, diff, cv::COLOR_BGR2GRAY);
    EXPECT_EQ(cv::countNonZero(diff & outside), 0) << "padding";
    EXPECT_EQ(cv::countNonZero(diff(picture)), picture.area()) << "picture";
}

TEST(FitFrameKeepAspect, WideFrameGetsBarsAboveAndBelow) {
    const cv::Mat frame(540, 960, CV_8UC3, cv::Scalar(10, 200, 30));
    const cv::Mat out = fit_frame_keep_aspect(frame, 720, 540);
    ASSERT_EQ(out.size(), cv::Size(720, 540));
    expect_layout(out, cv::Rect(0, 67, 720, 405), cv::Scalar(0, 0, 0));
}

TEST(FitFrameKeepAspect, SmallFrameIsEnlargedBilinearly) {
    cv::Mat frame(480, 640, CV_8UC3);
    cv::RNG(5).fill(frame, cv::RNG::UNIFORM, 1, 256);
    const cv::Mat out = fit_frame_keep_aspect(frame, 720, 540);
    ASSERT_EQ(out.size(), cv::Size(720, 540));
    cv::Mat linear, area;
    cv::resize(frame, linear, {720, 540}, 0, 0, cv::INTER_LINEAR);
    cv::resize(frame, area, {720, 540}, 0, 0, cv::INTER_AREA);
    ASSERT_GT(cv::norm(linear, area, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(out, linear, cv::NORM_INF), 0.0);
}

TEST(FitFrameKeepAspect, ShrinkingUsesAreaInterpolation) {
    cv::Mat frame(300, 400, CV_8UC3);
    cv::RNG(6).fill(frame, cv::RNG::UNIFORM, 0, 256);
    const cv::Mat out = fit_frame_keep_aspect(frame, 200, 150);
    cv::Mat area;
    cv::resize(frame, area, {200, 150}, 0, 0, cv::INTER_AREA);
    EXPECT_EQ(cv::norm(out, area, cv::NORM_INF), 0.0);
}

TEST(FitFrameKeepAspect, NarrowCanvasGetsBarsLeftAndRight) {
    cv::Mat frame(540, 720, CV_8UC3);
    cv::RNG(7).fill(frame, cv::RNG::UNIFORM, 1, 256);
    const cv::Mat out = fit_frame_keep_aspect(frame, 1000, 540, {5, 6, 7});
    ASSERT_EQ(out.size(), cv::Size(1000, 540));
    expect_layout(out, cv::Rect(140, 0, 720, 540), cv::Scalar(5, 6, 7));
    EXPECT_EQ(cv::norm(out(cv::Rect(140, 0, 720, 540)), frame, cv::NORM_INF), 0.0)
        << "scale 1 copies the frame unchanged";
}

TEST(FitFrameKeepAspect, GreyImageIsPaddedWithZeroWhateverTheBackground) {
    const cv::Mat grey(100, 200, CV_8UC1, cv::Scalar(90));
    const cv::Mat out = fit_frame_keep_aspect(grey, 200, 200, {255, 255, 255});
    ASSERT_EQ(out.type(), CV_8UC1);
    expect_layout(out, cv::Rect(0, 50, 200, 100), cv::Scalar(0));
}

TEST(FitFrameKeepAspect, FourChannelCanvasGetsAnOpaqueAlphaUnlessGiven) {
    const cv::Mat bgra(100, 200, CV_8UC4, cv::Scalar(1, 2, 3, 4));
    EXPECT_EQ(fit_frame_keep_aspect(bgra, 200, 200, {9, 8, 7}).at<cv::Vec4b>(0, 0),
              cv::Vec4b(9, 8, 7, 255));
    EXPECT_EQ(fit_frame_keep_aspect(bgra, 200, 200, {9, 8, 7, 6}).at<cv::Vec4b>(0, 0),
              cv::Vec4b(9, 8, 7, 6));
    EXPECT_EQ(fit_frame_keep_aspect(bgra, 200, 200, {9}).at<cv::Vec4b>(0, 0),
              cv::Vec4b(9, 0, 0, 255));
}

TEST(FitFrameKeepAspect, EdgeSizes) {
    const cv::Mat frame(540, 960, CV_8UC3, cv::Scalar(50, 60, 70));
    const cv::Mat before = frame.clone();
    const cv::Mat one = fit_frame_keep_aspect(frame, 0, -4);
    EXPECT_EQ(one.size(), cv::Size(1, 1)) << "target sizes are at least 1";
    const cv::Mat thin = fit_frame_keep_aspect(frame, 1000, 1);
    EXPECT_EQ(thin.size(), cv::Size(1000, 1));
    EXPECT_EQ(cv::norm(frame, before, cv::NORM_INF), 0.0) << "input untouched";
    EXPECT_TRUE(fit_frame_keep_aspect(cv::Mat(), 720, 540).empty());
}

struct BoxCase {
    cv::Size image;
    int width, height;
    cv::Rect content;
};

// The geometry that a click is mapped back through is the one the picture was
// drawn with.
TEST(LetterboxGeometry, MatchesWhereTheFittedPictureLies) {
    const BoxCase cases[] = {
        {{960, 540}, 720, 540, {0, 67, 720, 405}},    // bars above and below
        {{640, 480}, 1000, 480, {180, 0, 640, 480}},  // bars left and right, no scaling
        {{1280, 1024}, 801, 601, {25, 0, 751, 601}},  // 751.25 rounds down
        {{3, 3}, 2, 1, {0, 0, 1, 1}},                 // at least one pixel
        {{640, 480}, 0, -5, {0, 0, 1, 1}},            // canvas below 1 counts as 1
    };
    for (const BoxCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.image << " into " << c.width << "x" << c.height);
        const Letterbox box = letterbox_geometry(c.image, c.width, c.height);
        EXPECT_EQ(box.content, c.content);
        EXPECT_DOUBLE_EQ(box.scale, std::min(std::max(1, c.width) / double(c.image.width),
                                             std::max(1, c.height) / double(c.image.height)));
        const cv::Mat frame(c.image, CV_8UC3, cv::Scalar(10, 200, 30));
        expect_layout(fit_frame_keep_aspect(frame, c.width, c.height), c.content,
                      cv::Scalar(0, 0, 0));
    }
}

}  // namespace
}  // namespace camaralumo
