// The recording writer: which files and codecs it tries, where it records, and
// that a recording plays back with the frames written.
#include "runtime/view/grabacion_video.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "camera/platform/environment.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace camaralumo {
namespace {

using testing::LogCapture;
using testing::TempDir;
using C = WriterCandidate;

RuntimeConfig recording_config(const std::string& out, const std::string& fourcc = "") {
    RuntimeConfig cfg;
    cfg.set("out", out);
    cfg.set("fourcc", fourcc);
    return cfg;
}

TEST(WriterCandidates, ByRequestedCodeAndExtension) {
    struct Case {
        const char* path;
        const char* fourcc;
        std::vector<C> tried;
    };
    const Case cases[] = {
        {"/v/a.mp4", "", {{"MP4V", "/v/a.mp4"}, {"MJPG", "/v/a.avi"}, {"XVID", "/v/a.avi"}}},
        {"/v/a.avi", "", {{"MJPG", "/v/a.avi"}, {"XVID", "/v/a.avi"}, {"MP4V", "/v/a.mp4"}}},
        {"/v/a.mov",
         " mjpg ",
         {{"MJPG", "/v/a.mov"}, {"MP4V", "/v/a.mp4"}, {"MJPG", "/v/a.avi"}, {"XVID", "/v/a.avi"}}},
        {"/v/a.MKV", "", {{"MP4V", "/v/a.mp4"}, {"MJPG", "/v/a.avi"}, {"XVID", "/v/a.avi"}}},
        {"/v/a.AVI", "xvid", {{"XVID", "/v/a.AVI"}, {"MJPG", "/v/a.avi"}, {"MP4V", "/v/a.mp4"}}},
        {"/v/a.m4v", "", {{"MP4V", "/v/a.mp4"}, {"MJPG", "/v/a.avi"}, {"XVID", "/v/a.avi"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " / '" + c.fourcc + "'");
        EXPECT_EQ(writer_candidates(c.path, c.fourcc), c.tried);
    }
}

TEST(RecordingPath, FoldersGetTheDefaultNameAndPathsTheirExtension) {
    TempDir dir;
    const auto fresh = dir / "nueva" / "sub";
    const auto in_folder = recording_path(fresh.string() + "/");
    EXPECT_TRUE(std::filesystem::is_directory(fresh));
    EXPECT_EQ(in_folder.parent_path(), fresh);
    const std::string name = in_folder.filename().string();
    // "Camara 2026-12-15_08-30-00.mp4"
    ASSERT_EQ(name.size(), std::string("Camara 2026-12-15_08-30-00.mp4").size()) << name;
    EXPECT_EQ(name.rfind("Camara 20", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".mp4");

    EXPECT_EQ(recording_path(dir.path().string()).parent_path(), dir.path())
        << "an existing folder";
    EXPECT_EQ(recording_path((dir / "otra" / "clip").string()), dir / "otra" / "clip.mp4");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "otra"));
    EXPECT_EQ(recording_path((dir / "clip.avi").string()), dir / "clip.avi");
}

// "%VACIA%" with the variable unset or empty expands to nothing: the default
// file name, as for no name at all (it read before the text's start).
TEST(RecordingPath, ANameThatExpandsToNothingGetsTheDefaultFile) {
    ASSERT_TRUE(platform::set_environment_variable("CAMARALUMO_TEST_EMPTY", ""));
    const std::string expanded = expand_user_and_variables("${CAMARALUMO_TEST_EMPTY}");
    ASSERT_EQ(expanded, "");
    const auto path = recording_path(expanded);
    EXPECT_FALSE(path.has_parent_path()) << path;
    EXPECT_EQ(path.filename().string().rfind("Camara 20", 0), 0u) << path;
    EXPECT_EQ(path.extension(), ".mp4");
}

TEST(RecordingPath, AFolderThatCannotBeMadeFailsWithTheSystemsText) {
    TempDir dir;
    testing::write_file(dir / "archivo", "x");
    EXPECT_THROW(recording_path((dir / "archivo" / "sub" / "clip.mp4").string()),
                 std::filesystem::filesystem_error);
}

TEST(ExpandUserAndVariables, VariablesInBothStylesAndTheHomeFolder) {
    ASSERT_TRUE(platform::set_environment_variable("CAMARALUMO_TEST_DIR", "/datos"));
    EXPECT_EQ(expand_user_and_variables("$CAMARALUMO_TEST_DIR/v.mp4"), "/datos/v.mp4");
    EXPECT_EQ(expand_user_and_variables("${CAMARALUMO_TEST_DIR}x"), "/datosx");
    EXPECT_EQ(expand_user_and_variables("%CAMARALUMO_TEST_DIR%\\v"), "/datos\\v");
    EXPECT_EQ(expand_user_and_variables("$CAMARALUMO_NO_SUCH/v"), "$CAMARALUMO_NO_SUCH/v");
    EXPECT_EQ(expand_user_and_variables("100%"), "100%");
    ASSERT_TRUE(platform::set_environment_variable("HOME", "/home/operario"));
    EXPECT_EQ(expand_user_and_variables("~/videos"), "/home/operario/videos");
    EXPECT_EQ(expand_user_and_variables("a~b"), "a~b");
}

TEST(MakeWriter, AnEmptyOutRecordsNothingAndSaysNothing) {
    LogCapture log;
    EXPECT_EQ(make_writer(recording_config("  "), 30, {64, 48}), nullptr);
    EXPECT_EQ(log.text(), "");
}

TEST(MakeWriter, RecordsPlayableFramesOfTheGivenSize) {
    LogCapture log;
    TempDir dir;
    auto writer = make_writer(recording_config((dir / "rec").string() + "/"), 0, {160, 120});
    ASSERT_NE(writer, nullptr);
    for (int i = 0; i < 10; ++i) {
        cv::Mat frame(120, 160, CV_8UC3, cv::Scalar(0, 0, 0));
        cv::rectangle(frame, {40, 30, 80, 60}, cv::Scalar(0, 255, 255), cv::FILLED);
        writer->write(frame);
    }
    writer->release();
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir / "rec"))
        files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].extension(), ".mp4");
    EXPECT_NE(log.text().find("🎥 Grabación habilitada en " + files[0].string() +
                              " (FOURCC=MP4V, 160x120, 1.00 fps)"),
              std::string::npos)
        << log.text();

    cv::VideoCapture played(files[0].string());
    ASSERT_TRUE(played.isOpened());
    int frames = 0;
    for (cv::Mat f; played.read(f);) {
        ++frames;
        EXPECT_EQ(f.size(), cv::Size(160, 120));
        const cv::Vec3b centre = f.at<cv::Vec3b>(60, 80);
        EXPECT_GT(centre[1], 200);
        EXPECT_LT(centre[0], 60);
    }
    EXPECT_EQ(frames, 10);
}

TEST(MakeWriter, WhenNoCodecOpensRecordingIsOffWithAWarning) {
    LogCapture log;
    TempDir dir;
    // A name longer than any file system takes: every candidate fails to open.
    const auto path = dir / (std::string(300, 'v') + ".avi");
    EXPECT_EQ(make_writer(recording_config(path.string()), 25, {64, 48}), nullptr);
    EXPECT_NE(log.text().find("No se pudo abrir VideoWriter para '" + path.string() +
                              "' con ningún códec probado; se desactiva grabación."),
              std::string::npos)
        << log.text();
}

}  // namespace
}  // namespace camaralumo
