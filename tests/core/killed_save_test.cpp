// A writer killed at any moment (SIGKILL; TerminateProcess on Windows) while
// it saves the configuration leaves the old or the new file, never a part.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "camera/core/ini_configuracion.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace camaralumo {
namespace {

using testing::read_file;
using testing::TempDir;

// The file a save with `mindist` gives.
std::string saved_with(const std::string& mindist) {
    TempDir scratch;
    update_camera_config(scratch / "camera_config.ini",
                         {{"Captura_Marcas", {{"mindist", mindist}}}});
    return read_file(scratch / "camera_config.ini");
}

// Leftovers of a writer killed between creating its temporary and renaming
// it: named after the target, never the target itself.
bool is_temporary_of(const std::filesystem::path& entry, const std::string& target) {
    const std::string name = entry.filename().string();
    return name.rfind("." + target + ".", 0) == 0 && name.size() > target.size() + 6 &&
           name.substr(name.size() - 4) == ".tmp";
}

TEST(KilledSave, IniIsAlwaysTheOldOrTheNewFile) {
    const std::string a = saved_with("21");
    const std::string b = saved_with("22");
    ASSERT_NE(a, b);
    TempDir dir;
    const auto ini = dir / "camera_config.ini";
    update_camera_config(ini, {{"Captura_Marcas", {{"mindist", "21"}}}});
    std::mt19937 rng(2929);
    int seen_a = 0, seen_b = 0;
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        testing::ChildProcess writer({INI_SAVE_LOOP_EXE, ini.string()});
        ASSERT_EQ(writer.read_line(std::chrono::seconds(20)), "ready");
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
        writer.kill();

        const std::string now = read_file(ini);
        ASSERT_TRUE(now == a || now == b) << now;
        (now == a ? seen_a : seen_b) += 1;
        const auto values = peek_camera_cfg(ini);
        ASSERT_TRUE(values.has_value());
        EXPECT_EQ(values->whole("hc_minDist"), now == a ? 21 : 22);
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            if (entry.path() == ini) continue;
            EXPECT_TRUE(is_temporary_of(entry.path(), "camera_config.ini")) << entry.path();
        }
    }
    EXPECT_EQ(seen_a + seen_b, 30);
}

}  // namespace
}  // namespace camaralumo
