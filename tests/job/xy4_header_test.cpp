#include "runtime/job/xy4_header.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "camera/platform/time_zone.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace camaralumo::job {
namespace {

TEST(Xy4Header, ParseTable) {
    const FourMarks spec_example{MarkPair{10.5, 20}, MarkPair{30, 40}, MarkPair{50, 60.25},
                                 MarkPair{70, 80}};
    const FourMarks simple{MarkPair{1, 2}, MarkPair{3, 4}, MarkPair{5, 6}, MarkPair{7, 8}};
    struct Case {
        std::string line;
        std::optional<FourMarks> expected;
    } cases[] = {
        {"; XY4@2025-10-23T10:58:12+02:00: 10.5,20 | 30,40 | 50,60.25 | 70,80", spec_example},
        {"; XY4@2025-10-23T10:58:12+02:00: 10.5,20 | 30,40 | 50,60.25 | 70,80\r\n", spec_example},
        {"# XY4: 1,2|3,4|5,6|7,8", simple},
        {"  ;XY4 : 1 , 2 | 3 , 4 | 5 , 6 | 7 , 8  \n", simple},
        {"; XY4@x: 10,5 , 20 | 30,40 | 50 ,60,25 | 70,80", spec_example},  // decimal commas
        // With decimal commas the first number takes what it can.
        {"; XY4: 1,5,2 | 3,4 | 5,6 | 7,8",
         FourMarks{MarkPair{1.5, 2}, MarkPair{3, 4}, MarkPair{5, 6}, MarkPair{7, 8}}},
        {"\xEF\xBB\xBF; XY4: 1,2 | 3,4 | 5,6 | 7,8", simple},  // one leading U+FEFF
        {"; XY4@a:b:c: 1,2 | 3,4 | 5,6 | 7,8", simple},  // the time stamp ends at the last ":"
        {"; xy4: +1,2 | 3,4 | 5,6 | 7,8\x0b", simple},
        {"; XY4 @2025: 1,2 | 3,4 | 5,6 | 7,8", std::nullopt},   // space before "@"
        {"; XY4@: 1,2 | 3,4 | 5,6 | 7,8", std::nullopt},        // "@" without time stamp
        {"; XY4: 1.123456,2 | 3,4 | 5,6 | 7,8", std::nullopt},  // six decimals
        {"; XY4: 1,2 | 3,4 | 5,6", std::nullopt},
        {"XY4: 1,2 | 3,4 | 5,6 | 7,8", std::nullopt},
        {"; XY4: 1,2 | 3,4 | 5,6 | 7,8 fin", std::nullopt},
        {"G1 ; XY4: 1,2 | 3,4 | 5,6 | 7,8", std::nullopt},
        {"; XY4: 1,2 | 3,4 | 5,6 | 7," + std::string(400, '9'), std::nullopt},  // no double
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_parse_xy4_header_line(c.line), c.expected) << c.line;
    }
}

TEST(Xy4Header, NumberForm) {
    struct Case {
        double v;
        const char* text;
    } cases[] = {
        {10.0, "10"},
        {-2.5, "-2.5"},
        {0.1234567, "0.123457"},
        {9999.0, "9999"},
        {-0.0, "-0"},
        {-1e-7, "-0"},
        {0.0, "0"},
        {1e-7, "0"},
        {0.5, "0.5"},
        {60.25, "60.25"},
        {10.12345, "10.12345"},
        {1234567.0, "1234567"},
        {100.0, "100"},
        {-0.000001, "-0.000001"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_mark_number(c.v), c.text) << c.v;
}

TEST(Xy4Header, FormattedLineReadsBack) {
    const FourMarks marks{MarkPair{10.5, 20}, MarkPair{30, 40}, MarkPair{50, 60.25},
                          MarkPair{70, 80}};
    const std::string line = format_xy4_header(marks, "\r\n", "2025-10-23T10:58:12+02:00");
    EXPECT_EQ(line, "; XY4@2025-10-23T10:58:12+02:00: 10.5,20 | 30,40 | 50,60.25 | 70,80\r\n");
    EXPECT_EQ(_parse_xy4_header_line(line), marks);
    // The current time stamp gives a header that reads back too.
    EXPECT_EQ(_parse_xy4_header_line(_format_xy4_header(marks, "\n")), marks);
}

using testing::ScopedEnv;

TEST(Xy4Header, MadridTimeStampsFollowSummerTime) {
    struct Case {
        std::int64_t utc;
        const char* text;
    } cases[] = {
        {1761209892, "2025-10-23T10:58:12+02:00"},  // 08:58:12 UTC
        {1736942400, "2025-01-15T13:00:00+01:00"},
        {1743296399, "2025-03-30T01:59:59+01:00"},  // last second of winter time
        {1743296400, "2025-03-30T03:00:00+02:00"},
        {1761440399, "2025-10-26T02:59:59+02:00"},
        {1761440400, "2025-10-26T02:00:00+01:00"},
        {2855944800, "2060-07-02T00:00:00+02:00"},  // past the file's transitions: its rule
        {2869232400, "2060-12-02T18:00:00+01:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(iso_timestamp("Europe/Madrid", c.utc), c.text) << c.utc;
}

TEST(Xy4Header, UnknownZoneFallsBackToLocalTime) {
#ifdef _WIN32
    GTEST_SKIP() << "the local zone comes from TZ and the zone database from TZDIR on POSIX "
                    "systems only";
#else
    ScopedEnv tz("TZ", "UTC0");
    EXPECT_EQ(iso_timestamp("Nowhere/Atlantis", 1761209892), "2025-10-23T08:58:12+00:00");
    {
        // Without the zone database the same happens for Madrid.
        testing::TempDir empty;
        ScopedEnv dir("TZDIR", empty.path().string());
        EXPECT_EQ(iso_timestamp("Europe/Madrid", 1761209892), "2025-10-23T08:58:12+00:00");
    }
    ScopedEnv tz2("TZ", "EST5");
    EXPECT_EQ(iso_timestamp("../../etc/passwd", 1761209892), "2025-10-23T03:58:12-05:00");
#endif
}

TEST(TimeZoneRules, DamagedZoneFilesAreRefused) {
#ifdef _WIN32
    GTEST_SKIP() << "zone files and TZDIR exist on POSIX systems only";
#else
    const std::string madrid = testing::read_file("/usr/share/zoneinfo/Europe/Madrid");
    ASSERT_GT(madrid.size(), 100u);
    EXPECT_EQ(platform::zone_utc_offset("Europe/Madrid", 1761209892), 7200);
    // A zone folder whose files are cut short or are not zone files at all.
    testing::TempDir zones;
    std::filesystem::create_directories(zones.path() / "Europe");
    const std::vector<std::pair<std::string, std::string> > damaged = {
        {"Europe/Empty", ""},
        {"Europe/Cut10", madrid.substr(0, 10)},
        {"Europe/Cut60", madrid.substr(0, 60)},
        {"Europe/Half", madrid.substr(0, madrid.size() / 2)},
        {"Europe/Noise", std::string(100, 'x')},
    };
    for (const auto& [name, bytes] : damaged) testing::write_file(zones.path() / name, bytes);
    ScopedEnv dir("TZDIR", zones.path().c_str());
    for (const auto& [name, bytes] : damaged)
        EXPECT_FALSE(platform::zone_utc_offset(name, 1761209892)) << name;
    EXPECT_FALSE(platform::zone_utc_offset("Europe/../Europe/Madrid", 0));
#endif
}

}  // namespace
}  // namespace camaralumo::job
