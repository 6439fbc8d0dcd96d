#pragma once
// The patterns that find the fiducial block, its mark lines, the calls of the
// alignment subroutine and the XY4 header in a job. All ignore letter case; a
// word boundary is one between a letter, digit or underscore and anything else.
#include <optional>
#include <string_view>

#include "runtime/job/pcre2_regex.h"

namespace camaralumo::job {

struct GcodePatterns {
    GcodePatterns();

    // Tool change to tool 99: M6/M06 and T99 in either order, white space only between.
    Pcre2Regex RE_T99_M6;
    // M5 or M05 as a word.
    Pcre2Regex RE_M5;
    // G1, G01, G 1, G 01 as a word.
    Pcre2Regex RE_G1;
    // X and Y words; group 1 is the number, at most five decimals taken.
    Pcre2Regex RE_X;
    Pcre2Regex RE_Y;
    // A call of the alignment subroutine at the start of a line.
    Pcre2Regex RE_GOSUB_AUTOALIN;
    // One number of a header line.
    Pcre2Regex RE_XY_PAIR;
    // A whole XY4 header line; groups 2 to 9 are x1, y1 .. x4, y4.
    Pcre2Regex RE_XY4_HEADER;
};

// The patterns, compiled once.
const GcodePatterns& patterns();

// The number of an X/Y word or a header: optional sign, digits (any Unicode
// decimal digits), optional "." or "," and decimals. nullopt when the text is
// not such a number or its value does not fit a double.
std::optional<double> read_job_number(std::string_view text);

}  // namespace camaralumo::job
