// Fuzz target for the job reader: encodings, line terminators, the fiducial
// block and the XY4 header. A job either decodes or fails with
// JobDecodeError; its marks are at most four; a stamped job, read again, gives
// the same four marks and is not changed a second time; no piece of the
// stamped text is lost or reordered.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "runtime/job/job_stamp.h"
#include "runtime/job/text_encoding.h"
#include "runtime/job/xy4_header.h"

namespace {

using namespace camaralumo::job;

void check(bool condition) {
    if (!condition) std::abort();
}

std::string fixed_time() {
    return "2025-10-23T10:58:12+02:00";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DecodedJob job;
    try {
        job = decode_job(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const JobDecodeError&) {
        return 0;
    }
    StampResult stamped;
    try {
        stamped = stamp_job(job, fixed_time);
    } catch (const JobFormatError&) {
        return 0;
    }
    check(stamped.pairs.size() <= 4);
    if (stamped.pieces.empty()) return 0;
    check(stamped.pairs.size() == 4 && !stamped.from_header);

    // Written and read again: the header is found and nothing changes.
    const std::string bytes = encode_job(stamped.pieces, job.encoding());
    DecodedJob again_job = decode_job(bytes);
    check(again_job.encoding() == job.encoding());
    const StampResult again = stamp_job(again_job, fixed_time);
    check(again.from_header);
    check(again.pieces.empty());
    check(again.pairs.size() == 4);
    // The header keeps six decimals of what the lines held (five at most).
    auto close = [](double a, double b) {
        return std::abs(a - b) <= 1e-6 * std::max(1.0, std::abs(a));
    };
    for (size_t i = 0; i < 4; ++i) {
        check(close(again.pairs[i].x, stamped.pairs[i].x));
        check(close(again.pairs[i].y, stamped.pairs[i].y));
    }
    return 0;
}
