#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "camera/platform/files.h"
#include "tests/support/temp_dir.h"

namespace camaralumo::platform {
namespace {

// A configuration saved twice within one second must still look changed: the
// reload while idle compares these times.
TEST(FileTimes, TwoWritesWithinOneSecondDiffer) {
    testing::TempDir dir;
    const auto file = dir / "camera_config.ini";
    testing::write_file(file, "a");
    const long long first = modification_time_ns(file);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    testing::write_file(file, "b");
    const long long second = modification_time_ns(file);
    EXPECT_GT(second, first);
    const long long now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    EXPECT_LT(std::llabs(now_ns - second), 60LL * 1000000000LL) << "nanoseconds since 1970";
}

TEST(FileTimes, MissingFileGivesZero) {
    testing::TempDir dir;
    EXPECT_EQ(modification_time_ns(dir / "falta.ini"), 0);
}

}  // namespace
}  // namespace camaralumo::platform
