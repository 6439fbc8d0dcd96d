#include "camera/platform/window_style_steps.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace camaralumo::platform {
namespace {

// Each call refused or not; what the steps then did.
TEST(FixedSizeSteps, TheFrameIsRedrawnWhateverTheStyleCallsAnswer) {
    struct Case {
        std::string name;
        std::optional<std::uint32_t> style;  // nullopt: the read is refused
        bool write_ok;
        bool redraw_ok;
        std::optional<std::uint32_t> written;
        bool result;
    } cases[] = {
        {"all succeed", 0x00CF0000u, true, true, 0x00CA0000u, true},
        {"write refused", 0x00CF0000u, false, true, 0x00CA0000u, false},
        {"read refused", std::nullopt, true, true, std::nullopt, false},
        {"redraw refused", 0x00CF0000u, true, false, 0x00CA0000u, false},
        {"bits already clear", 0x00C00000u, true, true, 0x00C00000u, true},
        {"other bits kept", 0xFFFFFFFFu, true, true, 0xFFFAFFFFu, true},
    };
    for (const auto& c : cases) {
        std::vector<std::string> calls;
        std::optional<std::uint32_t> written;
        const bool result = apply_fixed_size({
            .read_style =
                [&] {
                    calls.push_back("read");
                    return c.style;
                },
            .write_style =
                [&](std::uint32_t s) {
                    calls.push_back("write");
                    written = s;
                    return c.write_ok;
                },
            .redraw_frame =
                [&] {
                    calls.push_back("redraw");
                    return c.redraw_ok;
                },
        });
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(written, c.written) << c.name;
        ASSERT_FALSE(calls.empty()) << c.name;
        EXPECT_EQ(calls.back(), "redraw") << c.name << ": the frame is redrawn last, always";
    }
}

}  // namespace
}  // namespace camaralumo::platform
