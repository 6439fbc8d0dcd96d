// Finding the marks of a job and stamping it, in memory.
#include "runtime/job/job_stamp.h"

#include <gtest/gtest.h>

#include <string>

namespace camaralumo::job {
namespace {

constexpr const char* kStamp = "2025-10-23T10:58:12+02:00";

struct Stamped {
    std::vector<MarkPair> pairs;
    bool from_header = false;
    bool discarded = false;
    std::optional<std::string> text;  // the new text when the job is to be written
};

Stamped stamp(const std::string& text) {
    const DecodedJob job = decode_job(text);
    int calls = 0;
    StampResult r = stamp_job(job, [&] {
        ++calls;
        return std::string(kStamp);
    });
    Stamped out{r.pairs, r.from_header, r.changes_discarded, std::nullopt};
    if (!r.pieces.empty()) {
        out.text = encode_job(r.pieces, JobEncoding::Utf8);
        EXPECT_EQ(calls, 1);
    } else {
        EXPECT_EQ(calls, 0);
    }
    return out;
}

const std::vector<MarkPair> kFour = {{10.5, 20}, {30, 40}, {50, 60.25}, {70, 80}};

TEST(JobStamp, FourMarksGetOneHeaderAndACommentedBlock) {
    const std::string job =
        "G21\n"
        "gosub Autoalin_Diseño\n"
        "T99 M6\n"
        "G0 X0 Y0\n"
        "\n"
        "G1 X10.5 Y20\n"
        "  G1 X30 Y40\n"
        "G1 X50 Y60,25\n"
        "; G01 X70 Y80\n"
        "G1 X90 Y100\n"
        "M5\n"
        "G1 X1 Y1\n"
        "  gosub Autoalin_Diseno\n";
    const Stamped s = stamp(job);
    EXPECT_EQ(s.pairs, kFour);
    ASSERT_TRUE(s.text);
    EXPECT_EQ(*s.text,
              "; XY4@2025-10-23T10:58:12+02:00: 10.5,20 | 30,40 | 50,60.25 | 70,80\n"
              "G21\n"
              "; gosub Autoalin_Diseño\n"
              "; T99 M6\n"
              "; G0 X0 Y0\n"
              "\n"
              "; G1 X10.5 Y20\n"
              "  ; G1 X30 Y40\n"
              "; G1 X50 Y60,25\n"
              "; G01 X70 Y80\n"
              "; G1 X90 Y100\n"
              "; M5\n"
              "G1 X1 Y1\n"
              "  ; gosub Autoalin_Diseno\n");
    // Read again: the header's marks, nothing to write.
    const Stamped again = stamp(*s.text);
    EXPECT_TRUE(again.from_header);
    EXPECT_EQ(again.pairs, kFour);
    EXPECT_FALSE(again.text);
}

// After the block, the calls of the alignment subroutine are still found on
// any line: after every kind of terminator, after Unicode white space, at the
// end of a text without a final terminator, wherever they fall among the
// bytes of long lines.
TEST(JobStamp, CallsAfterTheBlockAreFoundAfterEveryTerminator) {
    const std::string head = "T99 M6\nG1 X10.5 Y20\nG1 X30 Y40\nG1 X50 Y60,25\nG1 X70 Y80\nM5\n";
    const std::string header =
        "; XY4@2025-10-23T10:58:12+02:00: 10.5,20 | 30,40 | 50,60.25 | 70,80\n";
    const std::string commented_head =
        "; T99 M6\n; G1 X10.5 Y20\n; G1 X30 Y40\n; G1 X50 Y60,25\n; G1 X70 Y80\n; M5\n";
    struct Case {
        std::string tail;
        std::string expected;
    } cases[] = {
        {"G1 X1 Y1\r\ngosub Autoalin_Diseño\r\n", "G1 X1 Y1\r\n; gosub Autoalin_Diseño\r\n"},
        {"G1\rgosub Autoalin_Diseño\rG2\r", "G1\r; gosub Autoalin_Diseño\rG2\r"},
        {"G1\vGOSUB AUTOALIN_DISENO\f", "G1\v; GOSUB AUTOALIN_DISENO\f"},
        {"G1\x1cgosub Autoalin_Diseño\x1dG2\x1egosub Autoalin_Diseno\n",
         "G1\x1c; gosub Autoalin_Diseño\x1dG2\x1e; gosub Autoalin_Diseno\n"},
        {"G1\u0085gosub Autoalin_Diseño\u2028G2\u2029 gosub Autoalin_Diseño",
         "G1\u0085; gosub Autoalin_Diseño\u2028G2\u2029 ; gosub Autoalin_Diseño"},
        {"(Diseño)\n\u00a0\tgosub Autoalin_Diseño\n",
         "(Diseño)\n\u00a0\t; gosub Autoalin_Diseño\n"},
        {"\u3000gosub Autoalin_Diseno", "\u3000; gosub Autoalin_Diseno"},
        // Look-alikes stay as they are.
        {"(go)\ngo\nG0 gosub Autoalin_Diseño\n; gosub Autoalin_Diseño\ngosub Otro\n",
         "(go)\ngo\nG0 gosub Autoalin_Diseño\n; gosub Autoalin_Diseño\ngosub Otro\n"},
    };
    for (const auto& c : cases) {
        const Stamped s = stamp(head + c.tail);
        ASSERT_TRUE(s.text) << c.tail;
        EXPECT_EQ(*s.text, header + commented_head + c.expected) << c.tail;
    }
    // Calls behind lines of every length, so that they fall at every byte of
    // the eight-byte steps of the search.
    for (std::size_t pad = 0; pad < 20; ++pad) {
        const std::string line(pad, 'X');
        const Stamped s =
            stamp(head + line + "\ngosub Autoalin_Diseño\n" + line + "\r\n  gosub Autoalin_Diseno");
        ASSERT_TRUE(s.text) << pad;
        EXPECT_EQ(*s.text, header + commented_head + line + "\n; gosub Autoalin_Diseño\n" + line +
                               "\r\n  ; gosub Autoalin_Diseno")
            << pad;
    }
}

TEST(JobStamp, FewerThanFourMarksChangeNothing) {
    const std::string open_block =
        "gosub Autoalin_Diseño\nT99 M6\nG1 X1 Y2\nG1 X3 Y4\nG1 X5 Y6\nM5\n";
    const Stamped s = stamp(open_block);
    EXPECT_EQ(s.pairs, (std::vector<MarkPair>{{1, 2}, {3, 4}, {5, 6}}));
    EXPECT_TRUE(s.discarded);
    EXPECT_FALSE(s.text);
    // The block already commented and no alignment call: nothing would change.
    const Stamped quiet = stamp("; T99 M6\n; G1 X1 Y2\n; G1 X3 Y4\n; G1 X5 Y6\n; M5\n");
    EXPECT_EQ(quiet.pairs.size(), 3u);
    EXPECT_FALSE(quiet.discarded);
    EXPECT_FALSE(quiet.text);
    // No block at all: no marks, but the alignment call would have changed.
    const Stamped none = stamp("G1 X1 Y2\ngosub Autoalin_Diseño\n");
    EXPECT_TRUE(none.pairs.empty());
    EXPECT_TRUE(none.discarded);
    EXPECT_FALSE(none.text);
}

TEST(JobStamp, BlockLimits) {
    // The T99 line also holding M5 is a one-line block.
    EXPECT_TRUE(stamp("T99 M6 M5\nG1 X1 Y1\nG1 X2 Y2\nG1 X3 Y3\nG1 X4 Y4\n").pairs.empty());
    // Without M5 the block runs to the end of the file.
    const Stamped open = stamp("T99 M6\nG1 X1 Y1\nG1 X2 Y2\nG1 X3 Y3\nG1 X4 Y4\nG0 X0");
    ASSERT_TRUE(open.text);
    EXPECT_EQ(*open.text,
              "; XY4@2025-10-23T10:58:12+02:00: 1,1 | 2,2 | 3,3 | 4,4\n"
              "; T99 M6\n; G1 X1 Y1\n; G1 X2 Y2\n; G1 X3 Y3\n; G1 X4 Y4\n; G0 X0");
    // Only the first block counts; marks before it do not.
    const Stamped first =
        stamp("G1 X9 Y9\nM6 T99\nG1 X1 Y1\nG1 X2 Y2\nM05\nT99 M6\nG1 X3 Y3\nG1 X4 Y4\nM5\n");
    EXPECT_EQ(first.pairs, (std::vector<MarkPair>{{1, 1}, {2, 2}}));
}

TEST(JobStamp, MarkLinesNeedG1AndBothWords) {
    const Stamped s = stamp(
        "T99 M6\n"
        "G01X10Y20\n"  // G01 glued to the next word
        "G0 X5 Y5\n"   // not G1
        "G1 X5\n"      // no Y
        "G1 X10,5 Y-3\n"
        "g 01 y2 x1\n"
        "G1 X1.1234567 Y+0\n"
        "(G1) X7 Y8 ; otro\n"
        "M5\n");
    EXPECT_EQ(s.pairs, (std::vector<MarkPair>{{10.5, -3}, {1, 2}, {1.12345, 0}, {7, 8}}));
    ASSERT_TRUE(s.text);
    EXPECT_EQ(s.text->substr(0, s.text->find('\n')),
              "; XY4@2025-10-23T10:58:12+02:00: 10.5,-3 | 1,2 | 1.12345,0 | 7,8");
}

TEST(JobStamp, AlreadyCommentedBlockStillGivesItsMarks) {
    const std::string job = "; T99 M6\n;G1 X1 Y1\n; G1 X2 Y2\n  ; G1 X3 Y3\n; G1 X4 Y4\n; M5\n";
    const Stamped s = stamp(job);
    EXPECT_EQ(s.pairs, (std::vector<MarkPair>{{1, 1}, {2, 2}, {3, 3}, {4, 4}}));
    ASSERT_TRUE(s.text);
    EXPECT_EQ(*s.text, "; XY4@2025-10-23T10:58:12+02:00: 1,1 | 2,2 | 3,3 | 4,4\n" + job);
}

TEST(JobStamp, HeaderTakesTheFileTerminator) {
    const std::string body = "T99 M6~G1 X1 Y1~G1 X2 Y2~G1 X3 Y3~G1 X4 Y4~M5~";
    struct Case {
        std::string eol;
        std::string header_eol;
    } cases[] = {
        {"\r\n", "\r\n"}, {"\r", "\r"}, {"\n", "\n"}, {"\x0b", "\r\n"}, {"\u2028", "\r\n"}};
    for (const auto& c : cases) {
        std::string job = body;
        for (std::size_t at; (at = job.find('~')) != std::string::npos;) job.replace(at, 1, c.eol);
        const Stamped s = stamp(job);
        ASSERT_TRUE(s.text) << c.eol;
        const std::string header = "; XY4@2025-10-23T10:58:12+02:00: 1,1 | 2,2 | 3,3 | 4,4";
        EXPECT_EQ(s.text->substr(0, header.size() + c.header_eol.size()), header + c.header_eol);
        // The lines keep their own terminators.
        EXPECT_EQ(s.text->substr(header.size() + c.header_eol.size(), 8 + c.eol.size()),
                  "; T99 M6" + c.eol);
    }
}

TEST(JobStamp, HeaderIsLookedForOnTheFirstNonBlankLineOnly) {
    const std::string marks = "T99 M6\nG1 X1 Y1\nG1 X2 Y2\nG1 X3 Y3\nG1 X4 Y4\nM5\n";
    // Blank lines before a valid header: the header counts.
    const Stamped blank = stamp("\n  \t\n; XY4: 5,6 | 7,8 | 9,10 | 11,12\n" + marks);
    EXPECT_TRUE(blank.from_header);
    EXPECT_EQ(blank.pairs, (std::vector<MarkPair>{{5, 6}, {7, 8}, {9, 10}, {11, 12}}));
    // A header that is not valid (six decimals) is stamped over: new header on top.
    const std::string bad = "; XY4: 1.123456,6 | 7,8 | 9,10 | 11,12\n";
    const Stamped restamped = stamp(bad + marks);
    EXPECT_FALSE(restamped.from_header);
    ASSERT_TRUE(restamped.text);
    EXPECT_EQ(restamped.text->substr(restamped.text->find('\n') + 1, bad.size()), bad);
    // A valid header further down is ignored.
    const Stamped later = stamp("G21\n; XY4: 5,6 | 7,8 | 9,10 | 11,12\n" + marks);
    EXPECT_FALSE(later.from_header);
    EXPECT_EQ(later.pairs.size(), 4u);
}

// Found by the job fuzz target: lines ended by CR alone (with LF here and
// there, NUL bytes in the first line). Once stamped, read again, the job must
// be known as stamped, or every read-job request stamps it once more.
TEST(JobStamp, AStampedJobIsAlwaysKnownAsStampedWhenReadAgain) {
    // The fuzzer's input, byte for byte (each escape ends its literal).
    const std::string found(
        "#\x00"
        "\x00"
        "\x00"
        "\x00"
        "\x00"
        "\x00"
        "\x00"
        "I,2|3,4|5,6|7,8(Dise\xf1"
        "o)\x0d"
        "M6T99\x0d"
        "G1 X1 Y2\x0d"
        "G\x0a"
        "X\x0d"
        "M0\x86"
        "3 \x0a"
        "Y4\x0d"
        "G1 X5 Y6111111111111111111111111111111111T99\x0d"
        "G1 X1 Y2\x0d"
        "G\x0a"
        "X\x0d"
        "M0\x86"
        "3 \x0a"
        "Y4\x0d"
        "G1 X5111115 Y611111111111,11111111111111111;1111\x0d"
        "M055\x0d"
        "\x0d",
        182);
    const DecodedJob job = decode_job(found);
    const StampResult first = stamp_job(job, [] { return std::string(kStamp); });
    ASSERT_FALSE(first.pieces.empty());
    ASSERT_EQ(first.pairs.size(), 4u);
    const std::string written = encode_job(first.pieces, job.encoding());
    const StampResult again = stamp_job(decode_job(written), [] { return std::string(kStamp); });
    EXPECT_TRUE(again.from_header) << written.substr(0, 120);
    EXPECT_TRUE(again.pieces.empty());
    ASSERT_EQ(again.pairs.size(), 4u);
}

TEST(JobStamp, NumberBeyondADoubleIsAnError) {
    const std::string job = "T99 M6\nG1 X" + std::string(400, '9') + " Y1\nM5\n";
    EXPECT_THROW(stamp(job), JobFormatError);
}

}  // namespace
}  // namespace camaralumo::job
