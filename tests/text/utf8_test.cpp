#include "camera/text/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace camaralumo {
namespace {

constexpr auto npos = std::string_view::npos;
const std::string kReplacement = "\xEF\xBF\xBD";
const std::string kAscii40(40, 'a');  // longer than the validator's 32-byte steps

// One table for every user of the decoder: the INI reader and the job reader
// rely on the error offset, the logs on the replacement, wide calls on UTF-16.
struct Utf8Case {
    const char* name;
    std::string bytes;
    std::size_t error_at;                 // npos: well-formed
    std::string replaced;                 // utf8_replace_invalid
    std::optional<std::u16string> utf16;  // only for well-formed text
};
// Test names and failure messages show the case's name, not its bytes.
void PrintTo(const Utf8Case& c, std::ostream* os) {
    *os << c.name;
}

const Utf8Case kCases[] = {
    {"Empty", "", npos, "", u""},
    {"LongAscii", kAscii40, npos, kAscii40, std::u16string(40, u'a')},
    {"TwoBytes", "\xC3\xA9", npos, "\xC3\xA9", u"\u00E9"},
    {"Mixed", "dif. x c\xC3\xADrculo \xE2\x9C\x85 \xF0\x9F\x93\xB7", npos,
     "dif. x c\xC3\xADrculo \xE2\x9C\x85 \xF0\x9F\x93\xB7",
     u"dif. x c\u00EDrculo \u2705 \U0001F4F7"},
    {"HighestCodePoint", "\xF4\x8F\xBF\xBF", npos, "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
    {"LastBeforeSurrogates", "\xED\x9F\xBF", npos, "\xED\x9F\xBF", u"\uD7FF"},
    {"Surrogate", "\xED\xA0\x80", 0, kReplacement + kReplacement + kReplacement, std::nullopt},
    {"CutShort", "\xE2\x9C", 0, kReplacement + kReplacement, std::nullopt},
    {"CutShortAtEnd", "ok\xF0\x9F\x93", 2, "ok" + kReplacement + kReplacement + kReplacement,
     std::nullopt},
    {"BeyondU10FFFF", "\xF4\x90\x80\x80", 0,
     kReplacement + kReplacement + kReplacement + kReplacement, std::nullopt},
    {"OverlongTwoBytes", "\xC0\xAF", 0, kReplacement + kReplacement, std::nullopt},
    {"OverlongThreeBytes", "\xE0\x80\xAF", 0, kReplacement + kReplacement + kReplacement,
     std::nullopt},
    {"OverlongFourBytes", "\xF0\x80\x80\xAF", 0,
     kReplacement + kReplacement + kReplacement + kReplacement, std::nullopt},
    {"LoneContinuation", "a\x80z", 1, "a" + kReplacement + "z", std::nullopt},
    {"LeadF5", "\xF5\x80\x80\x80", 0, kReplacement + kReplacement + kReplacement + kReplacement,
     std::nullopt},
    {"BadContinuation", "\xC3\x28", 0, kReplacement + "(", std::nullopt},
    {"BadAfterLongAscii", kAscii40 + "\xC3\x28", 40, kAscii40 + kReplacement + "(", std::nullopt},
    {"BadInsideEightByteStep", kAscii40.substr(0, 35) + "\xFF" + "abcdefgh", 35,
     kAscii40.substr(0, 35) + kReplacement + "abcdefgh", std::nullopt},
};

class Utf8Cases : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Cases, ValidatorConversionsAndDecoderAgree) {
    const Utf8Case& c = GetParam();
    EXPECT_EQ(utf8_error_offset(c.bytes), c.error_at);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.error_at == npos);
    EXPECT_EQ(utf8_replace_invalid(c.bytes), c.replaced);

    std::string dropped = c.replaced;
    for (auto at = dropped.find(kReplacement); at != std::string::npos;
         at = dropped.find(kReplacement))
        dropped.erase(at, kReplacement.size());
    EXPECT_EQ(utf8_drop_invalid(c.bytes), dropped);

    if (c.utf16) {
        EXPECT_EQ(utf8_to_utf16(c.bytes), *c.utf16);
    } else {
        EXPECT_THROW(utf8_to_utf16(c.bytes), std::invalid_argument);
    }

    // Decoding character by character up to the first bad byte and encoding the
    // code points again gives back the same bytes.
    std::string again;
    std::size_t i = 0;
    while (i < c.bytes.size()) {
        char32_t cp = 0;
        const std::size_t len = utf8_decode(c.bytes, i, cp);
        if (len == 0) break;
        utf8_append(again, cp);
        i += len;
    }
    EXPECT_EQ(i, c.error_at == npos ? c.bytes.size() : c.error_at);
    EXPECT_EQ(again, c.bytes.substr(0, i));
}

INSTANTIATE_TEST_SUITE_P(Utf8, Utf8Cases, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Utf8OrLatin1, UnknownBytesBecomeUtf8) {
    struct Case {
        std::string_view bytes, text;
    } const cases[] = {
        {"PIEZA-0815", "PIEZA-0815"},
        {"Ca\xC3\xB1\xC3\xB3n", "Ca\xC3\xB1\xC3\xB3n"},  // UTF-8 stays
        {"Ca\xF1\xF3n", "Ca\xC3\xB1\xC3\xB3n"},          // Latin-1 is converted
        {"\xEF\xBB\xBF"
         "abc",
         "abc"},               // byte-order mark dropped
        {"\xC3", "\xC3\x83"},  // cut UTF-8: one Latin-1 byte
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8_or_latin1(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace camaralumo
