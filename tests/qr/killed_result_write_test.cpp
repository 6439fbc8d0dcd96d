// The runtime killed at any moment (SIGKILL) while it writes a QR result
// leaves the old or the new result file, never a part.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "runtime/qr/qr_scan.h"
#include "tests/qr/qr_result_forms.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace camaralumo {
namespace {

using testing::read_file;
using testing::TempDir;

TEST(KilledResultWrite, ResultIsAlwaysTheOldOrTheNewFile) {
    TempDir dir;
    const auto target = dir / QR_RESULT_FILE;
    const std::string forms[] = {testing::result_form(0).dump(2, ' ', false),
                                 testing::result_form(1).dump(2, ' ', false)};
    std::mt19937 rng(4646);
    int seen[2] = {0, 0};
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        testing::ChildProcess writer({QR_RESULT_LOOP_EXE, target.string()});
        ASSERT_EQ(writer.read_line(std::chrono::seconds(20)), "ready");
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
        writer.kill();

        const std::string now = read_file(target);
        ASSERT_TRUE(now == forms[0] || now == forms[1]) << now.size() << " bytes";
        ++seen[now == forms[0] ? 0 : 1];
        EXPECT_TRUE(nlohmann::json::accept(now));
        // What a killed writer may leave is its temporary, never a file the
        // host would take for a result.
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            if (entry.path() == target) continue;
            const std::string name = entry.path().filename().string();
            EXPECT_EQ(name.rfind(std::string(".") + QR_RESULT_FILE + ".", 0), 0u) << name;
            EXPECT_EQ(name.substr(name.size() - 4), ".tmp") << name;
        }
    }
    EXPECT_EQ(seen[0] + seen[1], 30);
}

}  // namespace
}  // namespace camaralumo
