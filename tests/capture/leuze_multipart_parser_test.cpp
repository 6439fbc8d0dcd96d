// The multipart stream parser: every case is fed whole and in pieces of 1, 3,
// 11, 24 and 25 bytes, and must give the same payloads and leave the same
// bytes waiting.
#include "camera/capture/leuze_multipart_parser.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace camaralumo {
namespace {

const std::string kBoundary = "---utaqeqck28y52itgy6x70";

std::string jpeg(const std::string& body) {
    return "\xFF\xD8" + body + "\xFF\xD9";
}

const std::string kJpegA = jpeg("first image");
const std::string kJpegB = jpeg(std::string(300, 'b'));
const std::string kJpegC = jpeg(std::string(1000, 'c'));

// Boundary, CR LF, the two usual headers with CR LF, empty line, payload.
std::string part(const std::string& payload, const std::string& length) {
    return kBoundary + "\r\nContent-Type: image/jpeg\r\nContent-Length: " + length + "\r\n\r\n" +
           payload;
}
std::string part(const std::string& payload) {
    return part(payload, std::to_string(payload.size()));
}

struct ParserCase {
    const char* name;
    std::string stream;
    std::vector<std::string> expected;
    size_t expected_buffered;
    size_t max_frame_bytes = LeuzeMultipartParser::kDefaultMaxFrameBytes;
    // The single payload may only come out with the last piece.
    bool only_at_end = false;
};

std::vector<ParserCase> parser_cases() {
    std::vector<ParserCase> cases;
    cases.push_back({"one part", part(kJpegA), {kJpegA}, 0, {}, true});
    cases.push_back({"two parts after leading junk",
                     "junk before\r\n" + part(kJpegA) + "\r\n" + part(kJpegB) + "\r\n",
                     {kJpegA, kJpegB},
                     2});
    cases.push_back(
        {"zero length part skipped", part(kJpegB, "0") + "\r\n" + part(kJpegA), {kJpegA}, 0});
    {
        std::string lone = part(kJpegB, "0");
        cases.push_back({"zero length part waits for the next boundary", lone, {}, lone.size()});
    }
    {
        std::string not_ending = "\xFF\xD8" + std::string(20, 'x');
        cases.push_back({"payload without end marker dropped",
                         part(not_ending) + "\r\n" + part(kJpegB),
                         {kJpegB},
                         0});
    }
    cases.push_back({"payload without start marker dropped",
                     part("not a jpeg at all\xFF\xD9") + "\r\n" + part(kJpegA),
                     {kJpegA},
                     0});
    cases.push_back({"length above the limit skipped to the next boundary",
                     part(std::string(1500, 'z'), "1500") + "\r\n" + part(kJpegA),
                     {kJpegA},
                     0,
                     1024});
    cases.push_back({"LF header lines and any letter case",
                     kBoundary + "\nContent-Type: image/jpeg\ncontent-LENGTH:  " +
                         std::to_string(kJpegB.size()) + " \n\n" + kJpegB,
                     {kJpegB},
                     0});
    cases.push_back({"mixed CR and LF after the boundary",
                     kBoundary + "\r\r\n\nContent-Length: " + std::to_string(kJpegA.size()) +
                         "\r\n\r\n" + kJpegA,
                     {kJpegA},
                     0});
    cases.push_back({"later header line replaces an earlier one",
                     kBoundary + "\r\nContent-Length: 3\r\nContent-Length: " +
                         std::to_string(kJpegA.size()) + "\r\n\r\n" + kJpegA,
                     {kJpegA},
                     0});
    cases.push_back({"length that is not a number skipped",
                     part(kJpegB, "12x") + "\r\n" + part(kJpegA),
                     {kJpegA},
                     0});
    cases.push_back(
        {"negative length skipped", part(kJpegB, "-5") + "\r\n" + part(kJpegA), {kJpegA}, 0});
    cases.push_back(
        {"missing length skipped",
         kBoundary + "\r\nContent-Type: image/jpeg\r\n\r\n" + kJpegB + "\r\n" + part(kJpegA),
         {kJpegA},
         0});
    cases.push_back({"limit below 1024 counts as 1024", part(kJpegC), {kJpegC}, 0, 10});
    cases.push_back({"filler before the next boundary discarded",
                     part(kJpegA) + "\r\n\r\nfiller bytes" + part(kJpegB),
                     {kJpegA, kJpegB},
                     0});
    {
        // One byte more than the limit, no boundary: only the bytes that could
        // start a split boundary stay.
        std::string garbage(1025, 'g');
        cases.push_back(
            {"stream without boundary trimmed", garbage, {}, kBoundary.size() - 1, 1024});
    }
    {
        // The trimmed tail may hold the start of a boundary that completes later.
        std::string garbage(1100, 'g');
        cases.push_back(
            {"boundary split across the trim", garbage + part(kJpegA), {kJpegA}, 0, 1024});
    }
    {
        // A boundary followed by garbage that never ends its header block is
        // given up once it outgrows the limit.
        std::string stream = kBoundary + "\r\n" + std::string(2000, 'h') + part(kJpegA);
        cases.push_back({"endless header block given up", stream, {kJpegA}, 0, 1024});
    }
    return cases;
}

struct Fed {
    std::vector<std::string> payloads;
    bool early = false;  // a payload came out before the last piece
    size_t buffered = 0;
};

Fed feed_in_pieces(const ParserCase& c, size_t piece) {
    LeuzeMultipartParser parser(kBoundary, c.max_frame_bytes);
    Fed fed;
    for (size_t at = 0; at < c.stream.size(); at += piece) {
        bool last = at + piece >= c.stream.size();
        for (std::string& p : parser.feed(std::string_view(c.stream).substr(at, piece))) {
            if (!last) fed.early = true;
            fed.payloads.push_back(std::move(p));
        }
    }
    fed.buffered = parser.buffered_bytes();
    return fed;
}

TEST(LeuzeMultipartParser, CasesFedWholeAndInPieces) {
    for (const ParserCase& c : parser_cases()) {
        for (size_t piece :
             {size_t{1}, size_t{3}, size_t{11}, size_t{24}, size_t{25}, c.stream.size()}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            Fed fed = feed_in_pieces(c, piece);
            EXPECT_EQ(fed.payloads, c.expected);
            EXPECT_EQ(fed.buffered, c.expected_buffered);
            if (c.only_at_end) {
                EXPECT_FALSE(fed.early);
            }
        }
    }
}

// Feeding `stream` in pieces of `piece` bytes, then a good part: the payloads
// and the parser's work per byte fed.
struct Worked {
    std::vector<std::string> payloads;
    double searched_per_byte = 0;
};
Worked feed_counting(const std::string& stream, size_t piece, size_t max_frame_bytes) {
    LeuzeMultipartParser parser(kBoundary, max_frame_bytes);
    Worked worked;
    const std::string tail = "\r\n" + part(kJpegA);
    for (size_t at = 0; at < stream.size(); at += piece)
        for (std::string& p : parser.feed(std::string_view(stream).substr(at, piece)))
            worked.payloads.push_back(std::move(p));
    for (std::string& p : parser.feed(tail)) worked.payloads.push_back(std::move(p));
    worked.searched_per_byte = static_cast<double>(parser.searched_bytes()) /
                               static_cast<double>(stream.size() + tail.size());
    return worked;
}

// A large malformed part costs work in proportion to its size, whether it
// arrives at once or in receive-sized pieces, below the largest payload or
// beyond it: the parser never searches the same bytes again. A parser that
// rescans its buffer searches hundreds of times each byte.
TEST(LeuzeMultipartParser, LargeMalformedPartsCostWorkInProportionToTheirSize) {
    const size_t size = 1u << 20;
    // Fillers full of near misses of what the parser looks for: a line end
    // that is not an empty line, a boundary that is not one.
    auto fill = [size](const std::string& pattern) {
        std::string out;
        while (out.size() < size) out += pattern;
        return out;
    };
    struct Case {
        const char* name;
        std::string stream;
    } cases[] = {
        {"header block that does not end", kBoundary + "\r\n" + fill("a\r\n\r")},
        {"header lines that do not end", kBoundary + "\r\n" + fill("X-Relleno: 0123456789\n")},
        {"boundaries without an empty line", fill(kBoundary + "\r\n")},
        {"boundaries and header lines without an empty line",
         fill(kBoundary + "\r\nContent-Type: image/jpeg\r\n")},
        {"line ends after the boundary", kBoundary + std::string(size, '\n')},
        {"skipped part waiting for the next boundary", part(fill(kBoundary.substr(0, 20)), "0")},
        {"parts whose headers end in LF LF only", fill(kBoundary + "\ncontent-length: 0\n\n")},
        {"boundaries before a header of unusable length, then no boundary",
         fill(kBoundary + "\r\n").substr(0, 300 * (kBoundary.size() + 2)) +
             "Content-Length: 0\r\n\r\n" + fill("a\r\n\r")},
        {"payload waiting behind a header ended by LF LF",
         kBoundary + "\nContent-Length: " + std::to_string(size + 100) + "\n\n" + fill("\r\n\r")},
    };
    for (const Case& c : cases) {
        // Below the largest payload the parser waits; beyond it, it gives up.
        for (size_t limit : {LeuzeMultipartParser::kDefaultMaxFrameBytes, size_t{65536}}) {
            const Worked whole = feed_counting(c.stream, c.stream.size(), limit);
            for (size_t piece : {size_t{4096}, c.stream.size()}) {
                SCOPED_TRACE(std::string(c.name) + ", limit " + std::to_string(limit) +
                             ", pieces of " + std::to_string(piece));
                const Worked worked = feed_counting(c.stream, piece, limit);
                EXPECT_EQ(worked.payloads, whole.payloads);
                EXPECT_LE(worked.searched_per_byte, 8.0);
            }
        }
    }
}

TEST(LeuzeMultipartParser, EmptyFeedAndClear) {
    LeuzeMultipartParser parser(kBoundary);
    EXPECT_TRUE(parser.feed("").empty());
    std::string stream = part(kJpegA);
    EXPECT_TRUE(parser.feed(std::string_view(stream).substr(0, 40)).empty());
    EXPECT_EQ(parser.buffered_bytes(), 40u);
    parser.clear();
    EXPECT_EQ(parser.buffered_bytes(), 0u);
    // After clear the rest of the old part is junk, the next part is whole.
    auto out = parser.feed(stream.substr(40) + part(kJpegB));
    EXPECT_EQ(out, std::vector<std::string>{kJpegB});
}

TEST(LeuzeMultipartParser, EmptyBoundaryIsRefused) {
    try {
        LeuzeMultipartParser parser("");
        FAIL() << "an empty boundary was accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "El separador TCP de Leuze no puede estar vacio");
    }
}

TEST(LeuzeMultipartParser, OneByteBoundaryWithoutMatchEmptiesTheBuffer) {
    LeuzeMultipartParser parser("#", 1024);
    EXPECT_TRUE(parser.feed(std::string(1025, 'x')).empty());
    EXPECT_EQ(parser.buffered_bytes(), 0u);
    auto out =
        parser.feed("#\r\nContent-Length: " + std::to_string(kJpegA.size()) + "\r\n\r\n" + kJpegA);
    EXPECT_EQ(out, std::vector<std::string>{kJpegA});
}

}  // namespace
}  // namespace camaralumo
