#include "bench/job/stamping_dump.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "runtime/job/job_stamp.h"
#include "runtime/job/text_encoding.h"

namespace camaralumo::bench {

std::string hash_text(std::string_view bytes) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    char buf[24];
    std::snprintf(buf, sizeof buf, "%016" PRIx64, h);
    return buf;
}

std::string describe_stamping(std::string bytes) {
    std::string out = "input " + std::to_string(bytes.size()) + " " + hash_text(bytes) + "\n";
    const job::DecodedJob decoded = job::decode_job(std::move(bytes));
    const job::StampResult r = job::stamp_job(decoded, [] { return std::string(kStampTime); });
    out += "encoding " + std::string(job::encoding_name(decoded.encoding())) + "\n";
    out += "marks " + std::to_string(r.pairs.size()) + (r.from_header ? " from header" : "");
    char pair[96];
    for (const auto& p : r.pairs) {
        std::snprintf(pair, sizeof pair, " %a,%a", p.x, p.y);
        out += pair;
    }
    out += "\n";
    if (r.pieces.empty()) return out + "stamped none\n";
    const std::string stamped = job::encode_job(r.pieces, decoded.encoding());
    return out + "stamped " + std::to_string(stamped.size()) + " " + hash_text(stamped) + "\n";
}

}  // namespace camaralumo::bench
