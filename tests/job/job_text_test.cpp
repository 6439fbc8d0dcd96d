// Encodings, line splitting and commenting of job text.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "camera/text/utf8.h"
#include "runtime/job/job_lines.h"
#include "runtime/job/job_stamp.h"
#include "runtime/job/text_encoding.h"

namespace camaralumo::job {
namespace {

using Lines = std::vector<std::string_view>;

TEST(JobText, EncodingIsDecidedOncePerReading) {
    struct Case {
        std::string bytes;
        JobEncoding encoding;
        std::string text;
    } cases[] = {
        {"\xEF\xBB\xBFG1 (Diseño)\n", JobEncoding::Utf8WithMark, "G1 (Diseño)\n"},
        {"\xEF\xBB\xBF", JobEncoding::Utf8WithMark, ""},
        {"G1 (Diseño)\n", JobEncoding::Utf8, "G1 (Diseño)\n"},
        {"", JobEncoding::Utf8, ""},
        {"G1 (Dise\xF1o) \x80\x9F\n", JobEncoding::Windows1252, "G1 (Diseño) €Ÿ\n"},
        // Not strict UTF-8 (overlong form, surrogate, above U+10FFFF, cut short): Windows-1252.
        {"\xC0\xAF", JobEncoding::Windows1252, "\u00c0\u00af"},
        {"\xED\xA0\x80", JobEncoding::Windows1252, "í\u00a0€"},
        {"\xF4\xA0\x80\x80", JobEncoding::Windows1252, "ô\u00a0€€"},
        {"abc\xE2\x82", JobEncoding::Windows1252, "abc\u00e2\u201a"},
    };
    for (const auto& c : cases) {
        const DecodedJob job = decode_job(c.bytes);
        EXPECT_EQ(job.encoding(), c.encoding) << c.bytes;
        EXPECT_EQ(job.text(), c.text) << c.bytes;
    }
}

TEST(JobText, UndecodableBytesAreAClearError) {
    for (const char* bytes : {"G1 \x81", "\x8D", "x\x8F", "\x90y", "\x9D"}) {
        EXPECT_THROW(decode_job(bytes), JobDecodeError) << bytes;
    }
    // The mark promises UTF-8; Windows-1252 is not tried then.
    try {
        decode_job("\xEF\xBB\xBFG1 (Dise\xF1o)");
        FAIL();
    } catch (const JobDecodeError& e) {
        EXPECT_NE(std::string(e.what()).find("UTF-8"), std::string::npos);
    }
}

TEST(JobText, Windows1252RoundTripsEveryDefinedByte) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        if (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D) continue;
        all += static_cast<char>(b);
    }
    const std::string utf8 = windows1252_to_utf8(all);
    EXPECT_TRUE(is_valid_utf8(utf8));
    EXPECT_EQ(utf8_to_windows1252(utf8), all);
    const Lines pieces = {utf8};
    EXPECT_EQ(encode_job(pieces, JobEncoding::Windows1252), all);
    EXPECT_THROW(utf8_to_windows1252("\u0100"), JobDecodeError);
}

TEST(JobText, EncodeWritesTheMarkAgain) {
    const Lines pieces = {"; XY4: x\r\n", "G1\r\n"};
    EXPECT_EQ(encode_job(pieces, JobEncoding::Utf8WithMark), "\xEF\xBB\xBF; XY4: x\r\nG1\r\n");
    EXPECT_EQ(encode_job(pieces, JobEncoding::Utf8), "; XY4: x\r\nG1\r\n");
}

TEST(JobText, LinesKeepEveryTerminator) {
    struct Case {
        std::string text;
        Lines lines;
    } cases[] = {
        {"a\r\nb\rc\nd", {"a\r\n", "b\r", "c\n", "d"}},
        {"\r\r\n\n", {"\r", "\r\n", "\n"}},
        {"a\x0b"
         "b\x0c"
         "c\x1c"
         "d\x1d"
         "e\x1e"
         "f\x1f"
         "g",
         {"a\x0b", "b\x0c", "c\x1c", "d\x1d", "e\x1e", "f\x1fg"}},
        {"a\u0085b\u2028c\u2029d\u00a0e", {"a\u0085", "b\u2028", "c\u2029", "d\u00a0e"}},
        {"a\xE2\x80\xA7"
         "b",
         {"a\xE2\x80\xA7"
          "b"}},  // U+2027 is no terminator
        {"", {}},
        {"0123456789abcdef0123456789\n0123456789abcdef01234567\r\n",
         {"0123456789abcdef0123456789\n", "0123456789abcdef01234567\r\n"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_lines(c.text), c.lines) << c.text;
}

// A plain reading of the terminator rules, byte by byte.
Lines reference_split(std::string_view t) {
    Lines out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < t.size();) {
        std::size_t len = 0;
        const auto c = static_cast<unsigned char>(t[i]);
        if (c == '\r') {
            len = i + 1 < t.size() && t[i + 1] == '\n' ? 2 : 1;
        } else if (c == '\n' || c == 0x0b || c == 0x0c || (c >= 0x1c && c <= 0x1e)) {
            len = 1;
        } else if (t.substr(i, 2) == "\u0085") {
            len = 2;
        } else if (t.substr(i, 3) == "\u2028" || t.substr(i, 3) == "\u2029") {
            len = 3;
        }
        if (len == 0) {
            ++i;
            continue;
        }
        out.push_back(t.substr(start, i + len - start));
        i += len;
        start = i;
    }
    if (start < t.size()) out.push_back(t.substr(start));
    return out;
}

TEST(JobText, LineSplittingAgreesWithThePlainRulesOnRandomText) {
    const std::string_view pieces[] = {"G1 X10.5 Y20",
                                       "a",
                                       "\t",
                                       " ",
                                       "\r",
                                       "\n",
                                       "\r\n",
                                       "\x0b",
                                       "\x0c",
                                       "\x1c",
                                       "\x1d",
                                       "\x1e",
                                       "\x1f",
                                       "\u0085",
                                       "\u2028",
                                       "\u2029",
                                       "\u2027",
                                       "\u00c2",
                                       "\u00e2",
                                       "ñ",
                                       "€",
                                       "0123456789abcdef"};
    std::uint32_t seed = 7;
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        const int count = static_cast<int>(seed % 24);
        for (int k = 0; k < count; ++k) {
            seed = seed * 1103515245u + 12345u;
            text += pieces[(seed >> 16) % std::size(pieces)];
        }
        seed = seed * 1103515245u + 12345u;
        ASSERT_EQ(split_lines(text), reference_split(text)) << text;
    }
}

TEST(JobText, NewLineTerminatorFollowsTheFirstLine) {
    struct Case {
        Lines lines;
        std::string_view eol;
    } cases[] = {
        {{"G1\r\n", "G2\n"}, "\r\n"},
        {{"G1\n", "G2\r\n"}, "\n"},
        {{"G1\r"}, "\r"},
        {{"G1"}, "\r\n"},
        {{"G1\x0b"}, "\r\n"},
        {{"G1\u2028"}, "\r\n"},
        {{}, "\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_detect_eol(c.lines), c.eol) << (c.lines.empty() ? "" : c.lines[0]);
    }
}

TEST(JobText, CommentingKeepsIndentationAndTerminator) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"G1 X1 Y1\n", "; G1 X1 Y1\n"},
        {"  G1 X1\r\n", "  ; G1 X1\r\n"},
        {"\tM5", "\t; M5"},
        {"\u00a0G1\u2028", "\u00a0; G1\u2028"},
        {"; ya comentado\n", "; ya comentado\n"},
        {"   ;x\n", "   ;x\n"},
        {"   \n", "   \n"},  // white space only: stays, never a mark after the terminator
        {"\r\n", "\r\n"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(_comment_line(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace camaralumo::job
