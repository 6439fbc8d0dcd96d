// Fuzz target for LeuzeMultipartParser.
//
// First byte even: the rest is a raw stream, fed in pieces whose size comes
// from the second byte; every payload must be framed as JPEG and within the
// limit, and the buffer must stay bounded.
// First byte odd: the rest is a recipe of parts (good, empty, unparsable
// length, not JPEG, wrong length, LF headers, a header block that never ends,
// filler); the stream built from it must give the same payloads whole and in
// pieces, and exactly the good parts when no part lies about its length.
// Either way the parser's work must stay in proportion to the bytes fed.
//
// Raw streams reach past the longest header block; recipes reach it in a few bytes.
// fuzz-args: -max_len=16384
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "camera/capture/leuze_multipart_parser.h"

// The harness itself goes without coverage feedback: only the parser's
// branches should steer the fuzzer, and the stream building would otherwise
// dominate the run time.
#define HARNESS __attribute__((no_sanitize("coverage")))

namespace {

using camaralumo::LeuzeMultipartParser;

constexpr size_t kLimit = 1024;
const std::string kBoundary = "---utaqeqck28y52itgy6x70";

HARNESS void check(bool condition) {
    if (!condition) std::abort();
}

HARNESS bool framed(const std::string& p) {
    return p.size() >= 4 && static_cast<unsigned char>(p[0]) == 0xFF &&
           static_cast<unsigned char>(p[1]) == 0xD8 &&
           static_cast<unsigned char>(p[p.size() - 2]) == 0xFF &&
           static_cast<unsigned char>(p[p.size() - 1]) == 0xD9;
}

HARNESS std::vector<std::string> feed(std::string_view stream, size_t piece, size_t* buffered) {
    LeuzeMultipartParser parser(kBoundary, kLimit);
    std::vector<std::string> out;
    unsigned long long calls = 0;
    for (size_t at = 0; at < stream.size(); at += piece) {
        for (std::string& p : parser.feed(stream.substr(at, piece))) out.push_back(std::move(p));
        ++calls;
        // A part waits for its header block or for the boundary after it.
        check(parser.buffered_bytes() <=
              kLimit + LeuzeMultipartParser::kMaxHeaderBytes + kBoundary.size() + piece);
    }
    // Each byte is searched a few times at most, and each call may look again
    // at the few bytes where a boundary or a header end could have been cut.
    check(parser.searched_bytes() <= 8 * stream.size() + 64 * calls);
    if (buffered != nullptr) *buffered = parser.buffered_bytes();
    return out;
}

HARNESS void raw_stream(const uint8_t* data, size_t size) {
    if (size == 0) return;
    size_t piece = data[0] % 64 + 1;
    std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
    for (const std::string& p : feed(stream, piece, nullptr)) {
        check(framed(p));
        check(p.size() <= kLimit);
    }
}

// Bodies and filler use upper-case letters only, which the boundary never
// contains, so no boundary can appear where the recipe did not put one.
HARNESS std::string letters(size_t n, uint8_t seed) {
    std::string s(n, 'A');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + (seed + i * 7) % 26);
    return s;
}

HARNESS void recipe_stream(const uint8_t* data, size_t size) {
    if (size < 2) return;
    size_t piece = data[0] % 40 + 1;
    std::string stream;
    std::vector<std::string> good;
    bool lying = false;
    // Long enough for a few header blocks that never end, short enough to
    // keep inputs fast.
    for (size_t i = 1; i + 1 < size && stream.size() < 4 * LeuzeMultipartParser::kMaxHeaderBytes;
         i += 2) {
        uint8_t kind = data[i] % 9;
        uint8_t n = data[i + 1];
        std::string body = "\xFF\xD8" + letters(n, n) + "\xFF\xD9";
        std::string length = std::to_string(body.size());
        switch (kind) {
            case 0:  // good part
                stream += kBoundary + "\r\nContent-Type: image/jpeg\r\nContent-Length: " + length +
                          "\r\n\r\n" + body + "\r\n";
                good.push_back(body);
                break;
            case 1:  // LF-only header lines
                stream += kBoundary + "\ncontent-length: " + length + "\n\n" + body;
                good.push_back(body);
                break;
            case 2:  // empty
                stream += kBoundary + "\r\nContent-Length: 0\r\n\r\n" + body + "\r\n";
                break;
            case 3:  // unparsable length
                stream += kBoundary + "\r\nContent-Length: x" + length + "\r\n\r\n" + body;
                break;
            case 4: {  // not framed as JPEG
                std::string plain = letters(n + 4u, n);
                stream += kBoundary + "\r\nContent-Length: " + std::to_string(plain.size()) +
                          "\r\n\r\n" + plain;
                break;
            }
            case 5:  // length that lies
                stream += kBoundary +
                          "\r\nContent-Length: " + std::to_string(body.size() + n % 9 + 1) +
                          "\r\n\r\n" + body;
                lying = true;
                break;
            case 6:  // longer than the limit
                stream += kBoundary + "\r\nContent-Length: " + std::to_string(kLimit + 1 + n) +
                          "\r\n\r\n" + body;
                break;
            case 7: {  // header block that never ends: header lines, or boundaries
                const std::string line =
                    n % 2 == 0 ? kBoundary + "\r\n" : "X-Relleno: " + letters(n % 32, n) + "\r\n";
                std::string block;
                while (block.size() <= LeuzeMultipartParser::kMaxHeaderBytes + n) block += line;
                stream += kBoundary + "\r\n" + block;
                break;
            }
            default:  // filler
                stream += letters(n, static_cast<uint8_t>(i));
                break;
        }
    }
    size_t whole_buffered = 0;
    std::vector<std::string> whole = feed(stream, stream.size() + 1, &whole_buffered);
    std::vector<std::string> pieces = feed(stream, piece, nullptr);
    check(whole == pieces);
    if (!lying) check(whole == good);
    for (const std::string& p : whole) check(framed(p));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        LeuzeMultipartParser parser(kBoundary, kLimit);
        check(parser.feed("").empty());
        return 0;
    }
    if (data[0] % 2 == 0)
        raw_stream(data + 1, size - 1);
    else
        recipe_stream(data + 1, size - 1);
    return 0;
}
