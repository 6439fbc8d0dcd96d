#pragma once
// A fiducial mark position in the job's own length unit; 9999 in either
// coordinate means that the mark is missing.
#include <string>
#include <vector>

namespace camaralumo::job {

inline constexpr double kMissingMark = 9999.0;

struct MarkPair {
    double x = kMissingMark;
    double y = kMissingMark;
    bool operator==(const MarkPair&) const = default;
    bool missing() const { return x == kMissingMark || y == kMissingMark; }
};

// A real number as the log shows it: the shortest text that reads back the
// same, with ".0" on whole numbers and an exponent outside 1e-4..1e16.
std::string repr_real(double v);

// "[(10.5, 20.0), (30.0, 40.0)]": the pairs as the log lines show them.
std::string describe_pairs(const std::vector<MarkPair>& pairs);

// The special marking order: the pair with the smallest x (then smaller y), of
// the rest the one with the smallest y (then smaller x), of the rest the one
// with the largest x (then larger y); then the other valid pairs, then the
// missing ones, each in input order; filled with missing pairs to four. Only
// the first four input pairs count; an empty input gives an empty result.
std::vector<MarkPair> _ordenar_xy4_reglas_especiales(const std::vector<MarkPair>& pairs);

// The pairs followed by missing pairs up to four (at most four are kept).
std::vector<MarkPair> pad_to_four(std::vector<MarkPair> pairs);

}  // namespace camaralumo::job
