// Detection on generated pictures of printed material must give exactly the
// result recorded in data/realistic_detection.txt: the candidates, the
// accepted circles and every bit of their metrics. The record was written by
// `detect_bench --dump` before any speed work on the detector; regenerate it
// only for a deliberate change of results.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>

#include "bench/detect/detection_dump.h"
#include "bench/detect/realistic_frame.h"
#include "camera/vision/circle_detection.h"

namespace camaralumo {
namespace bench {
void PrintTo(const FrameSpec& spec, std::ostream* os) {
    *os << spec.name;
}
}  // namespace bench

namespace {

// The record, one block of text per picture name.
std::map<std::string, std::string> recorded_results() {
    std::ifstream in(CAMARALUMO_REALISTIC_DETECTION_RECORD, std::ios::binary);
    EXPECT_TRUE(in) << "cannot read " << CAMARALUMO_REALISTIC_DETECTION_RECORD;
    std::map<std::string, std::string> blocks;
    std::string line, name;
    while (std::getline(in, line)) {
        if (line.rfind("frame ", 0) == 0) {
            name = line.substr(6);
            continue;
        }
        blocks[name] += line + "\n";
    }
    return blocks;
}

// The first line where two texts differ, for a readable failure.
std::string first_difference(const std::string& expected, const std::string& actual) {
    std::istringstream a(expected), b(actual);
    std::string la, lb;
    for (int n = 1;; ++n) {
        const bool more_a = static_cast<bool>(std::getline(a, la));
        const bool more_b = static_cast<bool>(std::getline(b, lb));
        if (!more_a && !more_b) return "none";
        if (!more_a || !more_b || la != lb) {
            return "line " + std::to_string(n) + ": expected '" + (more_a ? la : "<end>") +
                   "', got '" + (more_b ? lb : "<end>") + "'";
        }
    }
}

class RealisticDetection : public ::testing::TestWithParam<bench::FrameSpec> {};

TEST_P(RealisticDetection, GivesTheRecordedResultBitForBit) {
    static const auto record = recorded_results();
    const bench::FrameSpec& spec = GetParam();
    const auto it = record.find(spec.name);
    ASSERT_NE(it, record.end()) << "no record for " << spec.name;

    const cv::Mat grey = bench::realistic_frame(spec);
    const std::string pixels = bench::describe_pixels(grey);
    ASSERT_EQ(it->second.substr(0, it->second.find('\n') + 1), pixels)
        << "the generated picture changed; the record no longer applies";

    const HoughSettings hough = bench::configured_hough_settings();
    const QualitySettings quality;
    const DetectionResult result = detect_circles(grey, hough, quality);
    const std::string expected = it->second;
    const std::string actual = pixels + bench::describe_detection(result);
    EXPECT_EQ(expected, actual) << "first difference: " << first_difference(expected, actual);

    // The public filter on the whole-frame edge map agrees with the record too.
    const auto [circles, metrics] = filter_circles_quality(
        grey, quality_edge_map(grey, hough.param1), result.candidates, quality);
    DetectionResult filtered{result.candidates, circles, metrics};
    const std::string via_filter = pixels + bench::describe_detection(filtered);
    EXPECT_EQ(expected, via_filter)
        << "first difference: " << first_difference(expected, via_filter);
}

INSTANTIATE_TEST_SUITE_P(GeneratedPictures, RealisticDetection,
                         ::testing::ValuesIn(bench::realistic_frame_specs()),
                         [](const ::testing::TestParamInfo<bench::FrameSpec>& p) {
                             return p.param.name;
                         });

}  // namespace
}  // namespace camaralumo
