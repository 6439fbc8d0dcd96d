// camaralumo-detect through its real executable on small generated pictures.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "sim/marks/synthetic_marks.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace camaralumo {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

struct ToolRun {
    int code = -1;
    std::string output;  // standard output and error
};

ToolRun run_detect(std::vector<std::string> args) {
    // The shell only joins standard error to the output and then becomes the tool.
    args.insert(args.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", DETECT_EXE});
    testing::ChildProcess child(args);
    ToolRun r;
    while (auto line = child.read_line(std::chrono::seconds(20))) r.output += *line + "\n";
    r.code = child.wait();
    return r;
}

class DetectTool : public ::testing::Test {
  protected:
    void SetUp() override {
        sim::MarkPicture p;
        p.width = 160;
        p.height = 120;
        ASSERT_TRUE(cv::imwrite((dir / "mark.png").string(), sim::render_marks(p, {truth})));
        ASSERT_TRUE(cv::imwrite((dir / "paper.png").string(), sim::render_marks(p, {})));
        write_file(dir / "broken.png", "not a picture\n");
    }
    std::string path(const char* name) const { return (dir / name).string(); }

    TempDir dir;
    const sim::TrueMark truth{93.35, 48.7, 12.0};
};

TEST_F(DetectTool, ExitCodesAndMessages) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int code;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"one mark", {path("mark.png")}, 0, "1 accepted"},
        {"no mark", {path("paper.png")}, 1, "0 accepted"},
        {"not an image", {path("broken.png")}, 2, "cannot read the image"},
        {"no such image", {path("absent.png")}, 2, "cannot read the image"},
        {"no image given", {}, 2, "IMAGE"},
        {"not a number", {path("mark.png"), "--hough", "param2=abc"}, 2, "param2 needs a whole"},
        {"fraction for a whole", {path("mark.png"), "--hough", "mindist=2.5"}, 2, "mindist"},
        {"unknown key", {path("mark.png"), "--hough", "radius=4"}, 2, "unknown key 'radius'"},
        {"no value", {path("mark.png"), "--hough", "param1"}, 2, "not key=value"},
        {"dp out of range", {path("mark.png"), "--hough", "dp=0"}, 2, "dp must be"},
        {"no such config", {path("mark.png"), "--config", path("none.ini")}, 2, "no such file"},
        // The override reaches the detector: no mark fits these radii.
        {"radii override",
         {path("mark.png"), "--hough", "MinRadius=30, maxradius=40"},
         1,
         "0 accepted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ToolRun r = run_detect(c.args);
        EXPECT_EQ(r.code, c.code) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    }
}

TEST_F(DetectTool, JsonWithRefinedCentresAndMillimetres) {
    const std::string ini = "[Captura_Marcas]\nrelacion_pixeles_mm = 4\n";
    write_file(dir / "c.ini", ini);
    const ToolRun r =
        run_detect({path("mark.png"), "--config", path("c.ini"), "--refine", "--json"});
    ASSERT_EQ(r.code, 0) << r.output;
    const auto j = nlohmann::json::parse(r.output);
    ASSERT_EQ(j["circles"].size(), 1u);
    const auto& c = j["circles"][0];
    EXPECT_EQ(c["dx_px"].get<int>(), c["x"].get<int>() - 80);
    EXPECT_DOUBLE_EQ(c["dx_mm"].get<double>(), c["dx_px"].get<int>() / 4.0);
    const auto& refined = c["refined"];
    EXPECT_EQ(refined["outcome"], "refined");
    EXPECT_NEAR(refined["x"].get<double>(), truth.x, 0.05);
    EXPECT_NEAR(refined["y"].get<double>(), truth.y, 0.05);
    EXPECT_NEAR(refined["dy_mm"].get<double>(), (truth.y - 60) / 4.0, 0.0125);
    EXPECT_GE(j["candidates"].size(), 1u);
    // The configuration is only read: nothing is added to it.
    EXPECT_EQ(read_file(dir / "c.ini"), ini);
}

TEST_F(DetectTool, RefinementFollowsTheConfigurationFlag) {
    write_file(dir / "off.ini", "[Captura_Marcas]\nrefinamiento_subpixel = no\n");
    write_file(dir / "on.ini", "[Captura_Marcas]\nrefinamiento_subpixel = yes\n");
    const ToolRun off = run_detect({path("mark.png"), "--config", path("off.ini")});
    const ToolRun on = run_detect({path("mark.png"), "--config", path("on.ini")});
    EXPECT_EQ(off.code, 0);
    EXPECT_EQ(off.output.find("refined"), std::string::npos) << off.output;
    EXPECT_EQ(on.code, 0);
    EXPECT_NE(on.output.find("refined x=93.3"), std::string::npos) << on.output;
}

TEST_F(DetectTool, MalformedConfigurationIsRefusedAndLeftAsItWas) {
    const std::string bad = "[Captura_Marcas\nparam2 = 10\n";
    write_file(dir / "bad.ini", bad);
    const ToolRun r = run_detect({path("mark.png"), "--config", path("bad.ini")});
    EXPECT_EQ(r.code, 2) << r.output;
    EXPECT_NE(r.output.find("camaralumo-detect:"), std::string::npos) << r.output;
    EXPECT_EQ(read_file(dir / "bad.ini"), bad);
}

}  // namespace
}  // namespace camaralumo
