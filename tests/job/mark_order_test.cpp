#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "runtime/job/mark_pair.h"

namespace camaralumo::job {
namespace {

using Pairs = std::vector<MarkPair>;
constexpr MarkPair kFill{};

TEST(MarkOrder, RectangleInAnyInputOrder) {
    Pairs in = {{0, 0}, {0, 50}, {100, 0}, {100, 50}};
    const Pairs expected = {{0, 0}, {100, 0}, {100, 50}, {0, 50}};
    std::sort(in.begin(), in.end(),
              [](auto a, auto b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    do {
        EXPECT_EQ(_ordenar_xy4_reglas_especiales(in), expected) << describe_pairs(in);
    } while (std::next_permutation(in.begin(), in.end(), [](auto a, auto b) {
        return a.x < b.x || (a.x == b.x && a.y < b.y);
    }));
}

TEST(MarkOrder, Table) {
    struct Case {
        Pairs in;
        Pairs out;
    } cases[] = {
        {{}, {}},
        // A missing pair goes to the end.
        {{{0, 0}, {9999, 5}, {100, 0}, {100, 50}}, {{0, 0}, {100, 0}, {100, 50}, {9999, 5}}},
        // Two valid pairs: first and second, then the missing ones, then filler.
        {{{9999, 1}, {5, 5}, {1, 9}}, {{1, 9}, {5, 5}, {9999, 1}, kFill}},
        {{{5, 5}}, {{5, 5}, kFill, kFill, kFill}},
        {{{1, 9999}}, {{1, 9999}, kFill, kFill, kFill}},
        // Ties: smallest x then smaller y; smallest y then smaller x; largest x then larger y.
        {{{0, 5}, {0, 1}, {3, 0}, {1, 0}}, {{0, 1}, {1, 0}, {3, 0}, {0, 5}}},
        {{{2, 2}, {2, 2}, {2, 2}, {2, 2}}, {{2, 2}, {2, 2}, {2, 2}, {2, 2}}},
        {{{10, 0}, {10, 5}, {0, 0}, {5, 9}}, {{0, 0}, {10, 0}, {10, 5}, {5, 9}}},
        // Only the first four count.
        {{{4, 4}, {3, 3}, {2, 2}, {1, 1}, {0, 0}}, {{1, 1}, {2, 2}, {4, 4}, {3, 3}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_ordenar_xy4_reglas_especiales(c.in), c.out) << describe_pairs(c.in);
    }
}

TEST(MarkOrder, PairsAreLoggedAsRealNumbers) {
    EXPECT_EQ(describe_pairs({{10.5, 20}, {9999, -0.25}}), "[(10.5, 20.0), (9999.0, -0.25)]");
    EXPECT_EQ(describe_pairs({{1e16, 0.0001}, {0.00001, -0.0}}),
              "[(1e+16, 0.0001), (1e-05, -0.0)]");
    EXPECT_EQ(describe_pairs({{1.25e17, -2.5e-7}}), "[(1.25e+17, -2.5e-07)]");
    EXPECT_EQ(describe_pairs({}), "[]");
}

}  // namespace
}  // namespace camaralumo::job
