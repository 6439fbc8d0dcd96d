#include "runtime/job/mark_pair.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace camaralumo::job {

std::string repr_real(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string sci(buf, r.ptr);
    const auto e = sci.find('e');
    const int exponent = std::atoi(sci.c_str() + e + 1);
    std::string digits;
    for (std::size_t i = 0; i < e; ++i) {
        if (sci[i] >= '0' && sci[i] <= '9') digits += sci[i];
    }
    const std::string sign = std::signbit(v) ? "-" : "";
    if (exponent < -4 || exponent >= 16) {
        std::string mantissa = digits.substr(0, 1);
        if (digits.size() > 1) mantissa.append(".").append(digits, 1);
        char exp_text[16];
        const auto n = std::snprintf(exp_text, sizeof exp_text, "e%c%02d", exponent < 0 ? '-' : '+',
                                     std::abs(exponent));
        return sign + mantissa + std::string(exp_text, static_cast<std::size_t>(n));
    }
    if (exponent < 0)
        return sign + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= whole)
        return sign + digits + std::string(whole - digits.size(), '0') + ".0";
    return sign + digits.substr(0, whole) + "." + digits.substr(whole);
}

namespace {

// Takes out the first pair that `better` prefers over every other one left.
template <class Better>
std::optional<MarkPair> take_best(std::vector<MarkPair>& left, Better better) {
    if (left.empty()) return std::nullopt;
    std::size_t best = 0;
    for (std::size_t i = 1; i < left.size(); ++i) {
        if (better(left[i], left[best])) best = i;
    }
    const MarkPair p = left[best];
    left.erase(left.begin() + static_cast<std::ptrdiff_t>(best));
    return p;
}

}  // namespace

std::string describe_pairs(const std::vector<MarkPair>& pairs) {
    std::string out = "[";
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (i) out += ", ";
        out.append("(").append(repr_real(pairs[i].x)).append(", ");
        out.append(repr_real(pairs[i].y)).append(")");
    }
    return out + "]";
}

std::vector<MarkPair> _ordenar_xy4_reglas_especiales(const std::vector<MarkPair>& pairs) {
    if (pairs.empty()) return {};
    std::vector<MarkPair> valid, invalid;
    for (std::size_t i = 0; i < pairs.size() && i < 4; ++i) {
        (pairs[i].missing() ? invalid : valid).push_back(pairs[i]);
    }
    std::vector<MarkPair> out;
    // Strict comparisons keep the earlier pair on a complete tie.
    const auto smallest_x = [](const MarkPair& a, const MarkPair& b) {
        return a.x < b.x || (a.x == b.x && a.y < b.y);
    };
    const auto smallest_y = [](const MarkPair& a, const MarkPair& b) {
        return a.y < b.y || (a.y == b.y && a.x < b.x);
    };
    const auto largest_x = [](const MarkPair& a, const MarkPair& b) {
        return a.x > b.x || (a.x == b.x && a.y > b.y);
    };
    if (auto p = take_best(valid, smallest_x)) out.push_back(*p);
    if (auto p = take_best(valid, smallest_y)) out.push_back(*p);
    if (auto p = take_best(valid, largest_x)) out.push_back(*p);
    out.insert(out.end(), valid.begin(), valid.end());
    out.insert(out.end(), invalid.begin(), invalid.end());
    return pad_to_four(std::move(out));
}

std::vector<MarkPair> pad_to_four(std::vector<MarkPair> pairs) {
    pairs.resize(4, MarkPair{});
    return pairs;
}

}  // namespace camaralumo::job
