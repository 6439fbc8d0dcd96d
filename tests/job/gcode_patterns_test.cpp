/*
 * Checks which spellings of job lines the shared patterns accept and how the numbers in them are
 * read. The match table picks a pattern by name through by_name and asks search for a yes or no,
 * while the X and Y test uses find and compares the text of group 1. That text may hold a comma or
 * end in a point, forms that read_job_number is then shown to accept.
 */
#include "runtime/job/gcode_patterns.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "runtime/job/pcre2_regex.h"

namespace camaralumo::job {
namespace {

// The pattern is kept as a name, not a reference, so that a failing row can print it.
struct MatchCase {
    const char* pattern;
    std::string line;
    bool matches;
};

// Names not listed here fall through to RE_XY4_HEADER, so rows for another pattern need their own
// line above that return.
const Pcre2Regex& by_name(const std::string& name) {
    const auto& p = patterns();
    if (name == "RE_T99_M6") return p.RE_T99_M6;
    if (name == "RE_M5") return p.RE_M5;
    if (name == "RE_G1") return p.RE_G1;
    if (name == "RE_GOSUB_AUTOALIN") return p.RE_GOSUB_AUTOALIN;
    return p.RE_XY4_HEADER;
}

// search looks anywhere in the line: "M6 T990" matches on its first six characters, while in "T990
// M6" the 0 stands between T99 and M6.
TEST(GcodePatterns, MatchTable) {
    const MatchCase cases[] = {
        // Tool change to tool 99, either order, no word boundaries.
        {"RE_T99_M6", "M6T99", true},
        {"RE_T99_M6", "T 99 M06", true},
        {"RE_T99_M6", "M6 T990", true},
        {"RE_T99_M6", "T990 M6", false},
        {"RE_T99_M6", "m06 t99", true},
        {"RE_T99_M6", "(cambio) M06\tT 99 (fiduciales)", true},
        {"RE_T99_M6", "; T99 M6", true},
        {"RE_T99_M6", "M6 X T99", false},
        {"RE_T99_M6", "M 6 T99", false},
        {"RE_T99_M6", "T99", false},
        {"RE_T99_M6", "T9 9 M6", false},
        // M5 as a word.
        {"RE_M5", "M5", true},
        {"RE_M5", "M05", true},
        {"RE_M5", "m5", true},
        {"RE_M5", "G0 M5;fin", true},
        {"RE_M5", "M50", false},
        {"RE_M5", "M005", false},
        {"RE_M5", "XM5", false},
        {"RE_M5", "G0M5", false},
        {"RE_M5", "ÑM5", false},  // a letter beyond ASCII is a word character too
        // G1 as a word.
        {"RE_G1", "G1 X1 Y1", true},
        {"RE_G1", "G01 X1", true},
        {"RE_G1", "G 1 X1", true},
        {"RE_G1", "g 01", true},
        {"RE_G1", "; G1 X10 Y20", true},
        {"RE_G1", "G10 X1", false},
        {"RE_G1", "G11", false},
        {"RE_G1", "G01X10Y20", false},
        {"RE_G1", "XG1", false},
        {"RE_G1", "G0 X1", false},
        // The alignment call at the start of a line.
        {"RE_GOSUB_AUTOALIN", "gosub Autoalin_Diseño", true},
        {"RE_GOSUB_AUTOALIN", "  GOSUB autoalin_diseno", true},
        {"RE_GOSUB_AUTOALIN", "\tgosub\tAutoalin_Diseño ; alinear", true},
        {"RE_GOSUB_AUTOALIN", "gosub Autoalin_DISEÑO", true},
        {"RE_GOSUB_AUTOALIN", "\u00a0gosub Autoalin_Diseno", true},
        {"RE_GOSUB_AUTOALIN", "; gosub Autoalin_Diseño", false},
        {"RE_GOSUB_AUTOALIN", "x gosub Autoalin_Diseño", false},
        {"RE_GOSUB_AUTOALIN", "gosub Autoalin_DiseñoX", false},
        {"RE_GOSUB_AUTOALIN", "gosubAutoalin_Diseño", false},
        {"RE_GOSUB_AUTOALIN", "gosub Autoalin_Disexo", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(by_name(c.pattern).search(c.line), c.matches)
            << c.pattern << " on '" << c.line << "'";
    }
}

// "10.1234567" gives "10.12345": decimals past the fifth are left out, neither refused nor
// rounded. "X.5" fails because a digit must come before the point.
TEST(GcodePatterns, XAndYWordsTakeTheFirstNumberWithAtMostFiveDecimals) {
    struct Case {
        std::string line;
        std::optional<std::string> x;
    } cases[] = {
        {"G1 X10 Y20", "10"},
        {"G1 X 10.5", "10.5"},
        {"G1 X-3", "-3"},
        {"G1 X+2,5", "+2,5"},
        {"G1 X10.1234567", "10.12345"},
        {"G1 X10.", "10."},
        {"G1 x7", "7"},
        {"G1 X10 X20", "10"},
        {"G1 X.5", std::nullopt},
        {"G1 AX10", std::nullopt},
        {"G1 X", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto g = patterns().RE_X.find(c.line);
        // A row without x must not match and has no text to compare, so it ends here.
        if (!c.x) {
            EXPECT_FALSE(g) << c.line;
            continue;
        }
        ASSERT_TRUE(g) << c.line;
        EXPECT_EQ(*(*g)[1], *c.x) << c.line;
    }
    const auto y = patterns().RE_Y.find("G1 X1 Y-3,25");
    ASSERT_TRUE(y);
    EXPECT_EQ(*(*y)[1], "-3,25");
}

// The expected values are exact in binary, so plain equality holds. 400 nines exceed the largest
// double, about 1.8e308, and give no value instead of infinity.
TEST(GcodePatterns, NumbersReadWithCommaAsPointAndAnyDecimalDigits) {
    EXPECT_EQ(read_job_number("10,5"), 10.5);
    EXPECT_EQ(read_job_number("-3"), -3.0);
    EXPECT_EQ(read_job_number("+2.25"), 2.25);
    EXPECT_EQ(read_job_number("10."), 10.0);
    EXPECT_EQ(read_job_number("١٢"), 12.0);  // Arabic-Indic digits are digits too
    EXPECT_FALSE(read_job_number(""));
    EXPECT_FALSE(read_job_number("-"));
    EXPECT_FALSE(read_job_number("1a"));
    EXPECT_FALSE(read_job_number(std::string(400, '9')));  // beyond a double
}

// The byte 0xff cannot occur in UTF-8. The G1 before it would match by itself, so the throw shows
// that the whole subject must be valid.
TEST(GcodePatterns, InvalidUtf8SubjectIsAnErrorNotAMatch) {
    EXPECT_THROW(patterns().RE_G1.search("G1 \xff"), RegexError);
}

}  // namespace
}  // namespace camaralumo::job
