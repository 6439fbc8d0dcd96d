#include <gtest/gtest.h>

#include "camera/core/ini_configuracion.h"
#include "camera/core/ini_document.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wine.h"

namespace camaralumo {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(ConfigUpdate, SetsValueInPlaceAndDropsComments) {
    TempDir dir;
    const auto path = dir / "c.ini";
    testing::LogCapture log;
    load_camera_cfg(path);
    std::string text = read_file(path);
    // Put comments in and change one value by hand.
    text = "; operator notes\n" + text;
    text.replace(text.find("mindist = 20"), 12, "mindist = 33");
    write_file(path, text);

    update_camera_config(path, {{"Captura_Marcas", {{"dp", "2.0"}}}});

    const std::string after = read_file(path);
    EXPECT_EQ(after.find("; operator notes"), std::string::npos);
    EXPECT_NE(after.find("[Captura_Marcas]\ndp = 2.0\nmindist = 33\n"), std::string::npos) << after;
    const RuntimeConfig cfg = load_camera_cfg(path);
    EXPECT_DOUBLE_EQ(cfg.real("hc_dp"), 2.0);
    EXPECT_EQ(cfg.whole("hc_minDist"), 33);
}

TEST(ConfigUpdate, NewOptionsAndSectionsGoToTheEnd) {
    TempDir dir;
    const auto path = dir / "c.ini";
    write_file(path, "[App]\nenabled = true\n");
    update_camera_config(path, {{"App", {{"Nueva", "1"}, {"ENABLED", "false"}}},
                                {"Zeta", {{"a", "x"}}},
                                {"Alfa", {{"b", ""}}}});
    const IniDocument doc = IniDocument::parse(read_file(path), "c");
    const IniSection& app = doc.sections()[0];
    EXPECT_EQ(app.name, "App");
    EXPECT_EQ(app.options.front().name, "enabled");
    EXPECT_EQ(app.options.front().value, "false");
    EXPECT_EQ(app.options.back().name, "nueva");
    ASSERT_EQ(doc.sections().size(), 14u);
    EXPECT_EQ(doc.sections()[12].name, "Zeta");
    EXPECT_EQ(doc.sections()[13].name, "Alfa");
    EXPECT_NE(read_file(path).find("[Alfa]\nb = \n\n"), std::string::npos);
}

TEST(ConfigUpdate, MultiLineValueRoundTrips) {
    TempDir dir;
    const auto path = dir / "c.ini";
    update_camera_config(path, {{"Configuracion_Camara", {{"gst", "a !\nb"}}}});
    EXPECT_NE(read_file(path).find("gst = a !\n\tb\n"), std::string::npos);
    testing::LogCapture log;
    EXPECT_EQ(load_camera_cfg(path).text("gst"), "a !\nb");
}

TEST(ConfigUpdate, FailedWriteLeavesTheFileAsItWas) {
    if (testing::running_under_wine())
        GTEST_SKIP() << "Wine's MoveFileExW replaces a read-only target, which Windows refuses";
    TempDir dir;
    const auto path = dir / "c.ini";
    testing::LogCapture log;
    load_camera_cfg(path);  // complete, so the update itself reads without writing
    const std::string before = read_file(path);
    // Reading works; the final rename is refused, as for any read-only file.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
    EXPECT_THROW(update_camera_config(path, {{"App", {{"enabled", "false"}}}}),
                 std::filesystem::filesystem_error);
    EXPECT_EQ(read_file(path), before);
    EXPECT_EQ(testing::list_dir(dir.path()), "c.ini") << "no temporary file is left";
    std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
}

}  // namespace
}  // namespace camaralumo
