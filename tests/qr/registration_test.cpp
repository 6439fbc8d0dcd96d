// The registration mapping of image-axes offsets onto the machine's axes.
#include "runtime/registration.h"

#include <gtest/gtest.h>

#include "camera/core/runtime_config.h"

namespace camaralumo {
namespace {

struct RegistrationCase {
    const char* name;
    bool swap, invert_x, invert_y;
    double x, y;
    double want_x, want_y;
};

class Registration : public ::testing::TestWithParam<RegistrationCase> {};

TEST_P(Registration, MapsInOrderSwapThenInvert) {
    const RegistrationCase& c = GetParam();
    RuntimeConfig config;
    config.set("registration_swap_axes", c.swap);
    config.set("registration_invert_x", c.invert_x);
    config.set("registration_invert_y", c.invert_y);
    const auto [x, y] = registration_vector(config, c.x, c.y);
    EXPECT_DOUBLE_EQ(x, c.want_x);
    EXPECT_DOUBLE_EQ(y, c.want_y);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, Registration,
    ::testing::Values(RegistrationCase{"defaults", false, false, true, 10, 5, 10, -5},
                      RegistrationCase{"none", false, false, false, 10, 5, 10, 5},
                      // Swapped first, then the value now in first place is negated.
                      RegistrationCase{"swap_invert_x", true, true, false, 10, 5, -5, 10},
                      RegistrationCase{"swap_invert_y", true, false, true, 10, 5, 5, -10},
                      RegistrationCase{"all", true, true, true, 10, 5, -5, -10}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Registration, MissingSettingsTakeTheDefaults) {
    const auto [x, y] = registration_vector(RuntimeConfig{}, 3, 4);
    EXPECT_DOUBLE_EQ(x, 3);
    EXPECT_DOUBLE_EQ(y, -4);
}

}  // namespace
}  // namespace camaralumo
