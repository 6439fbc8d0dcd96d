// The iconv of the Windows build's QR decoder (scripts/mingw/iconv): the
// character sets a QR code may name, converted to UTF-8 through the Windows
// code pages; bytes outside a set and a short output fail without consuming
// anything, so that the decoder can try the next set.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <string>

namespace {

struct Converted {
    bool ok;
    int error;  // errno when !ok
    std::string text;
    size_t in_left;
};

Converted convert(const char* from, const std::string& bytes, size_t out_size = 256) {
    iconv_t cd = iconv_open("UTF-8", from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return {false, errno, "", bytes.size()};
    std::string in = bytes, out(out_size, '\0');
    char* in_p = in.data();
    char* out_p = out.data();
    size_t in_left = in.size(), out_left = out.size();
    errno = 0;
    const size_t r = iconv(cd, &in_p, &in_left, &out_p, &out_left);
    const int error = errno;
    iconv_close(cd);
    out.resize(out.size() - out_left);
    return {r != static_cast<size_t>(-1), error, out, in_left};
}

TEST(MingwIconv, CharacterSetsOfQrCodesBecomeUtf8) {
    struct Case {
        const char* from;
        std::string bytes, utf8;
    } const cases[] = {
        {"ISO8859-1", "Ca\xF1\xF3n", "Ca\xC3\xB1\xC3\xB3n"},
        {"ISO8859-15", "\xA4", "\xE2\x82\xAC"},  // the euro sign
        {"ISO8859-5", "\xB0", "\xD0\x90"},       // Cyrillic A
        {"CP437", "\x81", "\xC3\xBC"},           // u with diaeresis
        {"SJIS", "\x93\xFA\x96\x7B", "\xE6\x97\xA5\xE6\x9C\xAC"},
        {"BIG-5", "\xA4\xA4", "\xE4\xB8\xAD"},
        {"UTF-8", "Pieza \xC3\x91", "Pieza \xC3\x91"},
        {"utf-8", "abc", "abc"},  // names are matched without case
    };
    for (const Case& c : cases) {
        const Converted r = convert(c.from, c.bytes);
        EXPECT_TRUE(r.ok) << c.from << " errno " << r.error;
        EXPECT_EQ(r.text, c.utf8) << c.from;
        EXPECT_EQ(r.in_left, 0u) << c.from;
    }
}

TEST(MingwIconv, BytesOutsideTheSetFailAndConsumeNothing) {
    struct Case {
        const char* from;
        std::string bytes;
    } const cases[] = {
        {"UTF-8", "ab\xC3\x28"},  // a lead byte without its continuation
        {"SJIS", "\x81\x20"},     // a lead byte and a space
    };
    for (const Case& c : cases) {
        const Converted r = convert(c.from, c.bytes);
        EXPECT_FALSE(r.ok) << c.from;
        EXPECT_EQ(r.error, EILSEQ) << c.from;
        EXPECT_EQ(r.in_left, c.bytes.size()) << c.from;
        EXPECT_EQ(r.text, "") << c.from;
    }
}

TEST(MingwIconv, ShortOutputFailsWithE2big) {
    const Converted r = convert("ISO8859-1", "\xF1\xF1\xF1", 5);  // needs 6 bytes
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, E2BIG);
    EXPECT_EQ(r.in_left, 3u);
    EXPECT_EQ(r.text, "");
}

TEST(MingwIconv, SetsItCannotConvertAreRefusedAtOpen) {
    for (const auto& [to, from] : {std::pair{"UTF-8", "ISO8859-10"}, std::pair{"UTF-16", "UTF-8"},
                                   std::pair{"UTF-8", "EBCDIC"}}) {
        errno = 0;
        EXPECT_EQ(iconv_open(to, from), reinterpret_cast<iconv_t>(-1)) << to << " " << from;
        EXPECT_EQ(errno, EINVAL);
    }
}

}  // namespace
