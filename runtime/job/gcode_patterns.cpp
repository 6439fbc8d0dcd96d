#include "runtime/job/gcode_patterns.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

namespace camaralumo::job {
namespace {

// The number of a mark or header; RE_X, RE_Y and the header use the same form.
#define JOB_NUMBER R"([+-]?\d+(?:[.,]\d{0,5})?)"

// Code points of the digit zero of every Unicode decimal digit run (Nd).
constexpr char32_t kDigitZeros[] = {
    0x30,    0x660,   0x6F0,   0x7C0,   0x966,   0x9E6,   0xA66,   0xAE6,   0xB66,   0xBE6,
    0xC66,   0xCE6,   0xD66,   0xDE6,   0xE50,   0xED0,   0xF20,   0x1040,  0x1090,  0x17E0,
    0x1810,  0x1946,  0x19D0,  0x1A80,  0x1A90,  0x1B50,  0x1BB0,  0x1C40,  0x1C50,  0xA620,
    0xA8D0,  0xA900,  0xA9D0,  0xA9F0,  0xAA50,  0xABF0,  0xFF10,  0x104A0, 0x10D30, 0x11066,
    0x110F0, 0x11136, 0x111D0, 0x112F0, 0x11450, 0x114D0, 0x11650, 0x116C0, 0x11730, 0x118E0,
    0x11950, 0x11C50, 0x11D50, 0x11DA0, 0x16A60, 0x16AC0, 0x16B50, 0x1D7CE, 0x1D7D8, 0x1D7E2,
    0x1D7EC, 0x1D7F6, 0x1E140, 0x1E2F0, 0x1E950, 0x1FBF0,
};

int digit_value(char32_t c) {
    const auto* end = std::end(kDigitZeros);
    const auto* it = std::upper_bound(std::begin(kDigitZeros), end, c);
    if (it == std::begin(kDigitZeros)) return -1;
    const char32_t zero = *(it - 1);
    return c - zero < 10 ? static_cast<int>(c - zero) : -1;
}

// Next code point of valid UTF-8 text.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        ++i;
        return c;
    }
    const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    char32_t cp = c & (0x7F >> len);
    for (std::size_t k = 1; k < len && i + k < s.size(); ++k) {
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    i += len;
    return cp;
}

}  // namespace

GcodePatterns::GcodePatterns()
    : RE_T99_M6(R"((?:M0?6\s*T\s*99|T\s*99\s*M0?6))"),
      RE_M5(R"(\bM0?5\b)"),
      RE_G1(R"(\bG\s*0?\s*1\b)"),
      RE_X(R"(\bX\s*()" JOB_NUMBER ")"),
      RE_Y(R"(\bY\s*()" JOB_NUMBER ")"),
      RE_GOSUB_AUTOALIN(R"(^\s*gosub\b[^\S\r\n]*Autoalin_Dise(?:ñ|n)o\b)"),
      RE_XY_PAIR(JOB_NUMBER),
      RE_XY4_HEADER(R"(^\s*[;#]\s*XY4(?:@(.+))?\s*:)"
                    R"(\s*()" JOB_NUMBER R"()\s*,\s*()" JOB_NUMBER R"()\s*\|)"
                    R"(\s*()" JOB_NUMBER R"()\s*,\s*()" JOB_NUMBER R"()\s*\|)"
                    R"(\s*()" JOB_NUMBER R"()\s*,\s*()" JOB_NUMBER R"()\s*\|)"
                    R"(\s*()" JOB_NUMBER R"()\s*,\s*()" JOB_NUMBER R"()\s*$)") {}

#undef JOB_NUMBER

const GcodePatterns& patterns() {
    static const GcodePatterns compiled;
    return compiled;
}

std::optional<double> read_job_number(std::string_view text) {
    std::string ascii;
    ascii.reserve(text.size());
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        if (text[i] == '-') ascii += '-';
        ++i;
    }
    bool digits = false, point = false;
    while (i < text.size()) {
        const char c = text[i];
        if ((c == '.' || c == ',') && !point && digits) {
            ascii += '.';
            point = true;
            ++i;
            continue;
        }
        const int d = digit_value(next_code_point(text, i));
        if (d < 0) return std::nullopt;
        ascii += static_cast<char>('0' + d);
        digits = true;
    }
    if (!digits) return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    if (ec != std::errc() || end != ascii.data() + ascii.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace camaralumo::job
