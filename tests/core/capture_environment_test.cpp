// The FFmpeg options put into the environment at program start.
#include "camera/core/capture_environment.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "camera/platform/environment.h"

namespace camaralumo {
namespace {

TEST(CaptureEnvironment, SetsTheRtspOptionsUnlessTheUserSetThem) {
    const char* kName = "OPENCV_FFMPEG_CAPTURE_OPTIONS";
    struct Case {
        const char* name;
        std::optional<std::string> before;
        std::string after;
    } cases[] = {
        {"not set", std::nullopt, kLeuzeRtspCaptureOptions},
        {"set by the user", "rtsp_transport;udp", "rtsp_transport;udp"},
        {"set empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.before)
            ASSERT_TRUE(platform::set_environment_variable(kName, *c.before));
        else
            ::unsetenv(kName);
        prepare_capture_environment();
        EXPECT_EQ(platform::get_environment_variable(kName), c.after);
    }
    ::unsetenv(kName);
}

}  // namespace
}  // namespace camaralumo
