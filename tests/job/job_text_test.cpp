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

// Plain byte-by-byte readings of the two Windows-1252 conversions: the result,
// or the text of the error.
constexpr char32_t kPlain1252[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

std::string plain_1252_to_utf8(std::string_view bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        const char32_t c = b < 0x80 ? b : b >= 0xA0 ? b : kPlain1252[b - 0x80];
        if (c == 0) return "error at " + std::to_string(i);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Well-formed UTF-8 only: a lead byte, its continuation bytes, and none of the
// overlong forms, surrogates or code points above U+10FFFF.
std::string plain_utf8_to_1252(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = 1;
        char32_t cp = static_cast<unsigned char>(text[i]);
        if (cp >= 0x80) {
            const auto lead = static_cast<unsigned char>(text[i]);
            len = lead >= 0xF8 ? 0 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
            if (len == 0 || i + len > text.size()) return "error at " + std::to_string(i);
            cp = lead & (0x7F >> len);
            for (std::size_t k = 1; k < len; ++k) {
                const auto next = static_cast<unsigned char>(text[i + k]);
                if ((next & 0xC0) != 0x80) return "error at " + std::to_string(i);
                cp = (cp << 6) | (next & 0x3F);
            }
            const char32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
            if (cp < shortest[len] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
                return "error at " + std::to_string(i);
            }
        }
        int byte = cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF) ? static_cast<int>(cp) : -1;
        for (int k = 0; k < 32 && byte < 0; ++k) {
            if (kPlain1252[k] == cp && cp != 0) byte = 0x80 + k;
        }
        if (byte < 0) return "error at " + std::to_string(i);
        out += static_cast<char>(byte);
        i += len;
    }
    return out;
}

template <class F>
std::string result_or_error(F&& convert) {
    try {
        return convert();
    } catch (const JobDecodeError& e) {
        const std::string what = e.what();
        const auto at = what.find("posicion ");
        return at == std::string::npos
                   ? what
                   : "error at " + std::to_string(std::stoul(what.substr(at + 9)));
    }
}

// Text that is not UTF-8 never turns into some other Windows-1252 character:
// the writer refuses it where it starts, even past a long run of ASCII.
TEST(JobText, Windows1252WriterRefusesMalformedUtf8) {
    const std::string run(40, 'G');
    const struct {
        std::string text;
        std::size_t at;
    } cases[] = {
        {std::string("\xC3") + 'b', 0},  // lead without its continuation
        {"Dise\xC3", 4},                 // cut short at the end
        {run + "\xA9", 40},              // stray continuation byte
        {"\xC1\xA9", 0},                 // overlong form of U+0069
        {"x\xE0\x80\xA9", 1},            // overlong three-byte form
        {"\xED\xA0\x80", 0},             // surrogate
        {run + "\xE2\x82" + run, 40},    // euro sign missing its last byte
        {"\xF8\x88\x80\x80\x80", 0},     // no such lead byte
    };
    for (const auto& c : cases) {
        const std::string expected = "error at " + std::to_string(c.at);
        EXPECT_EQ(result_or_error([&] { return utf8_to_windows1252(c.text); }), expected) << c.text;
        const Lines pieces = {"; ok\r\n", c.text};
        EXPECT_EQ(result_or_error([&] { return encode_job(pieces, JobEncoding::Windows1252); }),
                  "error at " + std::to_string(c.at + 6))
            << c.text;
    }
}

// Runs of ASCII of every length around the eight-byte steps, between single
// characters, so that each character falls at every position of a step.
TEST(JobText, Windows1252ConversionsAgreeWithThePlainReadingOnRandomText) {
    const std::string_view bytes_1252[] = {"\xF1", "\x80", "\x9F", "\xA0", "\xFF",
                                           "\x97", "\x81", "\x9D", "\r\n", "G1 X10.5"};
    const std::string_view chars_utf8[] = {
        "ñ", "€", "Ÿ", "\u00a0", "ÿ", "—", "\u0100", "😀", "\u0080", "\xC3", "\r\n",
        // Not UTF-8: overlong, surrogate, stray
        // continuation, cut short, lead byte F8.
        "\xC1\xA9", "\xE0\x80\xA9", "\xED\xA0\x80", "\xA9", "\xE2\x82", "\xF8\x88\x80\x80\x80"};
    std::uint32_t seed = 11;
    const auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (int round = 0; round < 3000; ++round) {
        std::string in_1252, in_utf8;
        const unsigned count = next() % 6;
        for (unsigned k = 0; k < count; ++k) {
            in_1252.append(next() % 40, 'a');
            in_utf8.append(next() % 40, 'b');
            // Undefined bytes and characters Windows-1252 lacks only now and then.
            const unsigned a = next() % std::size(bytes_1252);
            if (a < 6 || a > 7 || next() % 8 == 0) in_1252 += bytes_1252[a];
            const unsigned u = next() % std::size(chars_utf8);
            if (u < 6 || u == 10 || next() % 8 == 0) in_utf8 += chars_utf8[u];
        }
        ASSERT_EQ(result_or_error([&] { return windows1252_to_utf8(in_1252); }),
                  plain_1252_to_utf8(in_1252))
            << in_1252;
        const std::string expected = plain_utf8_to_1252(in_utf8);
        ASSERT_EQ(result_or_error([&] { return utf8_to_windows1252(in_utf8); }), expected)
            << in_utf8;
        // The job encoder converts the joined pieces the same way.
        const Lines pieces = {std::string_view(in_utf8).substr(0, in_utf8.size() / 2),
                              std::string_view(in_utf8).substr(in_utf8.size() / 2)};
        ASSERT_EQ(result_or_error([&] { return encode_job(pieces, JobEncoding::Windows1252); }),
                  expected)
            << in_utf8;
    }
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
