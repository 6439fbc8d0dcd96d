#pragma once
// A stamping as text: the job's size and hash, its marks, and the size and
// hash of the bytes that would be written, so that two runs can be compared
// exactly. The header's time stamp is fixed.
#include <string>
#include <string_view>

namespace camaralumo::bench {

// The fixed header time stamp of the benchmark and the record.
inline constexpr std::string_view kStampTime = "2025-10-23T10:58:12+02:00";

// 64-bit FNV-1a.
std::string hash_text(std::string_view bytes);

// Decodes, stamps and encodes `bytes` as a reading does and describes the
// outcome: "input SIZE HASH", "marks N[ from header] X,Y ...",
// "stamped SIZE HASH" (or "stamped none").
std::string describe_stamping(std::string bytes);

}  // namespace camaralumo::bench
