// The variables put into the environment at program start.
#include "camera/core/capture_environment.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "camera/platform/environment.h"

namespace camaralumo {
namespace {

// Each preparation sets its variable only when the user has not set it.
TEST(CaptureEnvironment, SetsEachVariableUnlessTheUserSetIt) {
    struct Prepared {
        const char* variable;
        void (*prepare)();
        std::string value;
    } prepared[] = {
        {"OPENCV_FFMPEG_CAPTURE_OPTIONS", prepare_capture_environment, kLeuzeRtspCaptureOptions},
        {"QT_XCB_GL_INTEGRATION", prepare_camera_window_environment, "none"},
    };
    for (const Prepared& p : prepared) {
        struct Case {
            const char* name;
            std::optional<std::string> before;
            std::string after;
        } cases[] = {
            {"not set", std::nullopt, p.value},
            {"set by the user", "user value", "user value"},
            {"set empty", "", ""},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(p.variable) + ": " + c.name);
            if (c.before)
                ASSERT_TRUE(platform::set_environment_variable(p.variable, *c.before));
            else
                platform::unset_environment_variable(p.variable);
            p.prepare();
            EXPECT_EQ(platform::get_environment_variable(p.variable), c.after);
        }
        platform::unset_environment_variable(p.variable);
    }
}

}  // namespace
}  // namespace camaralumo
