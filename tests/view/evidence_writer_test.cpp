// The evidence of measurements: what a record holds, how many are kept, and a
// folder that cannot be written.
#include "runtime/view/evidence_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "tests/support/drop_privileges.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace camaralumo {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::TempDir;

EvidenceRecord one_mark_record() {
    EvidenceRecord r;
    r.frame = cv::Mat(540, 720, CV_8UC3, cv::Scalar::all(200));
    cv::circle(r.frame, {370, 265}, 12, cv::Scalar::all(20), cv::FILLED);
    r.found.candidates = {{370, 265, 12}, {100, 100, 9}};
    r.found.circles = {{370, 265, 12}};
    r.found.metrics = {CircleMetrics{0.9, 20, 3, 200, 180, 0.01, 0.95, 0.98}};
    r.outcome = "asentada";
    r.centre = PixelCentre{370.25, 265.5};
    r.offset_px = PixelCentre{10.25, -4.5};
    r.answer = {2.05, 0.9};
    r.scale = 5.0;
    r.frames = 3;
    r.spread_px = 0.3;
    r.job = "pieza_4_marcas.nc";
    return r;
}

std::vector<std::string> files_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(EvidenceWriter, ARecordIsAnImageAndItsFactsSideBySide) {
    TempDir dir;
    const EvidenceSettings settings{dir / "evidencias", 10};
    {
        EvidenceWriter writer;
        ASSERT_TRUE(writer.submit(one_mark_record(), settings));
        ASSERT_TRUE(writer.wait_idle(10));
    }
    const auto names = files_in(settings.folder);
    ASSERT_EQ(names.size(), 2u);
    const std::string base = names[0].substr(0, names[0].size() - 4);
    EXPECT_EQ(names[0], base + ".jpg");
    EXPECT_EQ(names[1], base + ".json");
    EXPECT_EQ(base.rfind("evidencia_", 0), 0u);

    const cv::Mat image = cv::imread((settings.folder / names[0]).string());
    ASSERT_EQ(image.size(), cv::Size(720, 540));
    // The accepted circle is drawn in green over the grey paper.
    const cv::Vec3b ring = image.at<cv::Vec3b>(265, 370 + 12);
    EXPECT_GT(ring[1], ring[2] + 60) << ring;

    const auto j = nlohmann::json::parse(testing::read_file(settings.folder / names[1]));
    EXPECT_EQ(j["imagen"], names[0]);
    EXPECT_EQ(j["resultado"], "asentada");
    EXPECT_EQ(j["trabajo"], "pieza_4_marcas.nc");
    EXPECT_DOUBLE_EQ(j["respuesta"]["x"].get<double>(), 2.05);
    EXPECT_EQ(j["unidad"], "mm");
    EXPECT_DOUBLE_EQ(j["desplazamiento_px"]["x"].get<double>(), 10.25);
    EXPECT_DOUBLE_EQ(j["centro_px"]["y"].get<double>(), 265.5);
    EXPECT_EQ(j["candidatos"].size(), 2u);
    ASSERT_EQ(j["aceptados"].size(), 1u);
    EXPECT_DOUBLE_EQ(j["aceptados"][0]["metricas"]["edge_pct"].get<double>(), 0.9);
    EXPECT_EQ(j["fotogramas"], 3);
    EXPECT_FALSE(j["hora"].get<std::string>().empty());
}

TEST(EvidenceWriter, NoAnswerIsRecordedToo) {
    TempDir dir;
    EvidenceRecord r = one_mark_record();
    r.outcome = "sin asentar";
    r.answer = {};
    r.centre.reset();
    r.offset_px.reset();
    EvidenceWriter writer;
    ASSERT_TRUE(writer.submit(std::move(r), {dir.path(), 10}));
    ASSERT_TRUE(writer.wait_idle(10));
    const auto names = files_in(dir.path());
    ASSERT_EQ(names.size(), 2u);
    const auto j = nlohmann::json::parse(testing::read_file(dir / names[1]));
    EXPECT_EQ(j["respuesta"]["x"], 9999.0);
    EXPECT_TRUE(j["centro_px"].is_null());
}

TEST(EvidenceWriter, BeyondTheMaximumTheOldestGo) {
    TempDir dir;
    EvidenceWriter writer;
    std::vector<std::chrono::system_clock::time_point> times;
    for (int i = 0; i < 7; ++i) {
        EvidenceRecord r = one_mark_record();
        r.time = std::chrono::system_clock::now() + std::chrono::seconds(i);
        times.push_back(r.time);
        ASSERT_TRUE(writer.wait_idle(10));  // one at a time: the queue holds 16
        ASSERT_TRUE(writer.submit(std::move(r), {dir.path(), 3}));
    }
    ASSERT_TRUE(writer.wait_idle(10));
    const auto names = files_in(dir.path());
    ASSERT_EQ(names.size(), 6u);
    // The three newest: records 5, 6 and 7.
    for (int k = 0; k < 3; ++k) {
        const std::string base = evidence_base_name(times[4 + k], 5 + k);
        EXPECT_EQ(names[2 * k], base + ".jpg");
        EXPECT_EQ(names[2 * k + 1], base + ".json");
    }
}

// A folder that cannot be made (a file stands in its way) or written costs
// one warning for the whole run of failures, and the next record that can be
// written clears it.
TEST(EvidenceWriter, AFolderThatCannotBeWrittenWarnsOnce) {
    TempDir dir;
    testing::write_file(dir / "ocupado", "un archivo, no una carpeta");
    LogCapture log;
    EvidenceWriter writer;
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(writer.submit(one_mark_record(), {dir / "ocupado" / "evidencias", 10}));
        ASSERT_TRUE(writer.wait_idle(10));
    }
    size_t warnings = 0;
    for (size_t p = log.text().find("No se pudo guardar la evidencia"); p != std::string::npos;
         p = log.text().find("No se pudo guardar la evidencia", p + 1))
        ++warnings;
    EXPECT_EQ(warnings, 1u) << log.text();

    EXPECT_TRUE(writer.submit(one_mark_record(), {dir / "bien", 10}));
    EXPECT_TRUE(writer.submit(one_mark_record(), {dir / "ocupado" / "x", 10}));
    ASSERT_TRUE(writer.wait_idle(10));
    EXPECT_EQ(files_in(dir / "bien").size(), 2u);
    EXPECT_NE(log.text().rfind("No se pudo guardar la evidencia"),
              log.text().find("No se pudo guardar la evidencia"))
        << "a new run of failures warns again";
}

// Records arriving faster than a disk takes them: the queue's bound drops the
// extra ones at once, with one warning, and what was queued is still written.
TEST(EvidenceWriter, AFullQueueDropsWithOneWarning) {
    TempDir dir;
    LogCapture log;
    EvidenceWriter writer(2);
    int accepted = 0;
    for (int i = 0; i < 40; ++i) accepted += writer.submit(one_mark_record(), {dir.path(), 100});
    ASSERT_TRUE(writer.wait_idle(20));
    EXPECT_LT(accepted, 40);
    EXPECT_EQ(files_in(dir.path()).size(), 2u * static_cast<size_t>(accepted));
    // One warning per run of drops: a new run starts only once a record has been
    // written, so a slow machine, where the writer takes one between two
    // submissions, may warn again, but never once per dropped record.
    const std::string text = log.text();
    size_t warnings = 0;
    for (size_t p = text.find("Cola de evidencias llena"); p != std::string::npos;
         p = text.find("Cola de evidencias llena", p + 1))
        ++warnings;
    EXPECT_GE(warnings, 1u) << text;
    EXPECT_LE(warnings, 1u + static_cast<size_t>(accepted)) << text;
}

TEST(EvidenceWriter, AReadOnlyFolderWarnsOnceAndWritesNothing) {
    if (!testing::can_drop_privileges())
        GTEST_SKIP() << "needs root to run a check as another user";
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    const fs::path folder = dir / "solo_lectura";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec);
    const int code = testing::run_as_unprivileged([&] {
        LogCapture log;
        EvidenceWriter writer;
        for (int i = 0; i < 3; ++i)
            if (!writer.submit(one_mark_record(), {folder, 10})) return 2;
        if (!writer.wait_idle(10)) return 3;
        const std::string text = log.text();
        const size_t first = text.find("No se pudo guardar la evidencia");
        if (first == std::string::npos) return 4;
        if (text.find("No se pudo guardar la evidencia", first + 1) != std::string::npos) return 5;
        return 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(files_in(folder).empty());
}

}  // namespace
}  // namespace camaralumo
