// The measurement of one mark on frames rendered by the simulated camera's
// scene, where the true pixel centre of every mark is known.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <opencv2/imgproc.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "camera/core/logger.h"
#include "runtime/cnc_monitor.h"
#include "runtime/view/camera_view.h"
#include "runtime/view/mat_frame.h"
#include "sim/camera/scene.h"
#include "tests/runtime/fake_cnc.h"
#include "tests/runtime/runtime_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/polling.h"
#include "tests/support/temp_dir.h"

namespace camaralumo {
namespace {

using testing::LogCapture;
using testing::TempDir;

// A 720x540 picture at 5 px/mm whose centre is over (100, 100).
sim::SceneSettings scene_with(std::vector<sim::Mark> marks, int width = 720) {
    sim::SceneSettings s;
    s.width = width;
    s.height = 540;
    s.px_per_mm = 5.0;
    s.camera_x_mm = 100;
    s.camera_y_mm = 100;
    s.marks = std::move(marks);
    return s;
}

class MarkMeasurement : public ::testing::Test {
  protected:
    // A monitor configured with `extra` lines in [Configuracion_Camara] and
    // [Captura_Marcas]; its view publishes nothing until asked.
    void make(const std::string& camera = "", const std::string& marks_section = "") {
        testing::write_file(ini, "[Configuracion_Camara]\n" + camera + "\n[Captura_Marcas]\n" +
                                     marks_section + "\n[Logging]\nto_file = false\n");
        monitor = std::make_unique<CNCMonitor>(
            ini, [](const CncLinkSettings&) { return std::make_unique<testing::FakeCnc>(); });
        view = std::make_unique<CameraView>(*monitor, hooks);
    }
    void show(const sim::SceneSettings& scene) {
        monitor->latest_frame.publish(
            std::make_shared<const MatFrame>(sim::render_scene(scene, 0, 1)));
    }

    TempDir dir;
    std::filesystem::path ini = dir / "camera_config.ini";
    ViewHooks hooks;
    std::unique_ptr<CNCMonitor> monitor;
    std::unique_ptr<CameraView> view;
};

TEST_F(MarkMeasurement, OneMarkAnswersItsOffsetMappedAndScaled) {
    // A mark 10 px right of and 5 px below the image centre of 720x540.
    const sim::Mark mark{102.0, 99.0, 5.0};
    struct Case {
        const char* label;
        std::string camera;
        std::string scale;
        double x, y;
    };
    const Case cases[] = {
        {"defaults: y inverted, mm", "", "", 2.0, -1.0},
        {"swap and invert x, not y",
         "registration_swap_axes = true\nregistration_invert_x = true\n"
         "registration_invert_y = false\n",
         "", -1.0, 2.0},
        {"scale 0: pixels", "", "relacion_pixeles_mm = 0\n", 10.0, -5.0},
        {"scale 4: not rounded", "", "relacion_pixeles_mm = 4\n", 2.5, -1.25},
        {"scale 3: a third, unrounded", "", "relacion_pixeles_mm = 3\n", 10.0 / 3, -5.0 / 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        make(c.camera, c.scale);
        show(scene_with({mark}));
        const MarkOffset got = view->measure();
        EXPECT_DOUBLE_EQ(got.x, c.x);
        EXPECT_DOUBLE_EQ(got.y, c.y);
    }
}

TEST_F(MarkMeasurement, TheCentreOfAnOddWidthIsRoundedDown) {
    make("", "relacion_pixeles_mm = 0\n");
    // 721 px wide: the centre column is 360, the mark's centre 370.5 -> detected at 370 or 371.
    sim::SceneSettings s = scene_with({{102.1, 99.0, 5.0}}, 721);
    const auto truth = sim::visible_mark_centres(s);
    ASSERT_EQ(truth.size(), 1u);
    show(s);
    const MarkOffset got = view->measure();
    EXPECT_NEAR(got.x, truth[0].x - 360, 1.0);
    EXPECT_EQ(got.x, std::floor(got.x));  // whole pixels in, whole pixels out
}

TEST_F(MarkMeasurement, TheMeasuredOffsetIsWithinAPixelOfTheTruth) {
    make("", "relacion_pixeles_mm = 0\n");
    for (const auto& [dx, dy] : {std::pair{0.0, 0.0}, {-7.3, 4.1}, {12.0, -9.9}, {-0.5, 0.7}}) {
        SCOPED_TRACE(::testing::Message() << dx << "," << dy);
        const sim::SceneSettings s = scene_with({{100 + dx, 100 + dy, 5.0}});
        const auto truth = sim::visible_mark_centres(s);
        ASSERT_EQ(truth.size(), 1u);
        show(s);
        const MarkOffset got = view->measure();
        // Registration by default negates y.
        EXPECT_NEAR(got.x, truth[0].x - 360, 1.0);
        EXPECT_NEAR(got.y, -(truth[0].y - 270), 1.0);
    }
}

// With the sub-pixel refinement on, the answer in mm at 5 px/mm is within
// 0.01 mm of the truth; off, it stays the whole-pixel answer, which is not.
TEST_F(MarkMeasurement, RefinedCentreMeasuresWithinAHundredthOfAMillimetre) {
    for (const bool refine : {false, true}) {
        make("", refine ? "refinamiento_subpixel = true\n" : "");
        for (const auto& [dx, dy] : {std::pair{-7.3, 4.1}, {0.33, -0.47}, {12.09, -9.91}}) {
            SCOPED_TRACE(::testing::Message() << refine << ": " << dx << "," << dy);
            const sim::SceneSettings s = scene_with({{100 + dx, 100 + dy, 5.0}});
            const auto truth = sim::visible_mark_centres(s);
            ASSERT_EQ(truth.size(), 1u);
            show(s);
            const MarkOffset got = view->measure();
            const double want_x = (truth[0].x - 360) / 5.0;
            const double want_y = -(truth[0].y - 270) / 5.0;
            const double err = std::max(std::abs(got.x - want_x), std::abs(got.y - want_y));
            if (refine) {
                EXPECT_LE(err, 0.01);
            } else {
                // Whole pixels, as without the option.
                EXPECT_GT(err, 0.01);
                EXPECT_DOUBLE_EQ(got.x * 5, std::round(got.x * 5));
                EXPECT_DOUBLE_EQ(got.y * 5, std::round(got.y * 5));
            }
        }
    }
}

TEST_F(MarkMeasurement, WithoutAnAnswer9999AndOnlyTheQcRejectionIsLogged) {
    make();
    LogCapture log;  // after the monitor, which applies the file's logging settings
    EXPECT_EQ(view->measure().x, 9999.0) << "no frame in the slot";

    show(scene_with({}));
    const MarkOffset blank = view->measure();
    EXPECT_EQ(blank.x, 9999.0);
    EXPECT_EQ(blank.y, 9999.0);
    EXPECT_EQ(log.text().find("No hay circulos"), std::string::npos);

    // A light disc on a dark ground: the transform proposes it, the contrast
    // test (the inside must be darker) refuses it.
    cv::Mat light(540, 720, CV_8UC3, cv::Scalar::all(60));
    cv::circle(light, {360, 270}, 12, cv::Scalar::all(235), cv::FILLED, cv::LINE_AA);
    monitor->latest_frame.publish(std::make_shared<const MatFrame>(light));
    EXPECT_EQ(view->measure().x, 9999.0);
    EXPECT_NE(log.text().find("No hay circulos que pasen QC en este fotograma."),
              std::string::npos);
}

TEST_F(MarkMeasurement, SeveralMarksGoToTheSelectionWithTheFourLargest) {
    std::vector<std::vector<Circle>> offered;
    hooks.select_circle = [&](const cv::Mat& frame, const std::vector<Circle>& circles,
                              const std::string& window) {
        EXPECT_EQ(frame.size(), cv::Size(720, 540));
        EXPECT_EQ(window, "Arvent Camara");
        offered.push_back(circles);
        return MarkOffset{-4.0, 7.0};  // handed back unchanged, without registration
    };
    make();
    for (const int count : {2, 5}) {
        SCOPED_TRACE(count);
        const sim::SceneSettings s = scene_with(sim::preset_marks(count, 100, 100));
        show(s);
        const MarkOffset got = view->measure();
        EXPECT_EQ(got.x, -4.0);
        EXPECT_EQ(got.y, 7.0);
        ASSERT_FALSE(offered.empty());
        const auto& circles = offered.back();
        ASSERT_EQ(circles.size(), static_cast<size_t>(std::min(count, 4)));
        const auto truth = sim::visible_mark_centres(s);
        for (size_t i = 0; i < circles.size(); ++i) {  // largest first: the preset's order
            EXPECT_NEAR(circles[i].x, truth[i].x, 1.0) << i;
            EXPECT_NEAR(circles[i].y, truth[i].y, 1.0) << i;
        }
    }
}

TEST_F(MarkMeasurement, WithoutASelectionTheAnswerToSeveralMarksIs9999) {
    make();
    show(scene_with(sim::preset_marks(2, 100, 100)));
    const MarkOffset got = view->measure();
    EXPECT_EQ(got.x, 9999.0);
    EXPECT_EQ(got.y, 9999.0);
}

// The settling options left out, or written with settling off, change
// nothing: the same answers and the same log lines on every kind of scene.
TEST_F(MarkMeasurement, SettlingOffAnswersAndLogsAsWithoutTheOptions) {
    cv::Mat light(540, 720, CV_8UC3, cv::Scalar::all(60));
    cv::circle(light, {360, 270}, 12, cv::Scalar::all(235), cv::FILLED, cv::LINE_AA);
    const std::vector<cv::Mat> scenes = {
        sim::render_scene(scene_with({{102.0, 99.0, 5.0}}), 0, 1),
        sim::render_scene(scene_with({{97.3, 101.9, 5.0}}), 0, 2),
        sim::render_scene(scene_with({}), 0, 3),
        light,
        sim::render_scene(scene_with(sim::preset_marks(3, 100, 100)), 0, 4),
    };
    hooks.select_circle = [](const cv::Mat&, const std::vector<Circle>& circles,
                             const std::string&) {
        return MarkOffset{static_cast<double>(circles.size()), 1.5};
    };
    std::vector<std::pair<std::vector<std::pair<double, double>>, std::string>> runs;
    for (const std::string settle : {"",
                                     "asentamiento_frames = 0\nasentamiento_tolerancia_px = 3\n"
                                     "asentamiento_timeout_ms = 200\n"}) {
        make("", "refinamiento_subpixel = true\n" + settle);
        LogCapture log;
        std::vector<std::pair<double, double>> answers;
        for (const cv::Mat& image : scenes) {
            monitor->latest_frame.publish(std::make_shared<const MatFrame>(image));
            const MarkOffset got = view->measure();
            answers.emplace_back(got.x, got.y);
        }
        // The lines without their time stamps.
        std::string lines;
        std::istringstream text(log.text());
        for (std::string line; std::getline(text, line);)
            lines += line.substr(line.find(" | ")) + "\n";
        runs.emplace_back(answers, lines);
    }
    EXPECT_EQ(runs[0].first, runs[1].first);
    EXPECT_EQ(runs[0].second, runs[1].second);
    EXPECT_NE(runs[0].second.find("No hay circulos que pasen QC"), std::string::npos);
}

// Frames published one after another, every `period`, by a thread standing
// in for the camera; the first is there when the constructor returns.
class Publisher {
  public:
    Publisher(CNCMonitor& monitor, std::vector<cv::Mat> frames, std::chrono::milliseconds period)
        : thread_([this, &monitor, frames = std::move(frames), period] {
              for (size_t i = 0; !stop_.load(); ++i) {
                  monitor.latest_frame.publish(
                      std::make_shared<const MatFrame>(frames[i % frames.size()]));
                  std::this_thread::sleep_for(period);
              }
          }) {
        // As the command loop does before it measures: a frame is there.
        while (monitor.latest_frame.sequence() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Publisher() {
        stop_.store(true);
        thread_.join();
    }

  private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(MarkMeasurement, SettledOnAStillSceneAnswersAsASingleFrame) {
    const sim::SceneSettings s = scene_with({{101.3, 98.2, 5.0}});
    make();
    show(s);
    const MarkOffset single = view->measure();
    ASSERT_NE(single.x, 9999.0);

    make("", "asentamiento_frames = 4\n");
    Publisher camera(*monitor, {sim::render_scene(s, 0, 1)}, std::chrono::milliseconds(5));
    LogCapture log;
    const MarkOffset settled = view->measure();
    EXPECT_DOUBLE_EQ(settled.x, single.x);
    EXPECT_DOUBLE_EQ(settled.y, single.y);
    EXPECT_EQ(log.text().find("sin asentar"), std::string::npos);
}

TEST_F(MarkMeasurement, SettledAnswerIsTheMeanOfFramesThatAgree) {
    // Two pictures of the mark 0.4 mm (2 px) apart, shown in turn slowly
    // enough that each is looked at: within 3 px they agree, and the answer
    // lies between them, on neither.
    const std::vector<cv::Mat> pictures = {
        sim::render_scene(scene_with({{101.0, 100.0, 5.0}}), 0, 1),
        sim::render_scene(scene_with({{101.4, 100.0, 5.0}}), 0, 1)};
    make("", "relacion_pixeles_mm = 0\n");
    std::vector<double> single;
    for (const cv::Mat& p : pictures) {
        monitor->latest_frame.publish(std::make_shared<const MatFrame>(p));
        single.push_back(view->measure().x);
    }
    ASSERT_NE(single[0], single[1]);

    make("", "relacion_pixeles_mm = 0\nasentamiento_frames = 2\nasentamiento_tolerancia_px = 3\n");
    Publisher camera(*monitor, pictures, std::chrono::milliseconds(150));
    EXPECT_DOUBLE_EQ(view->measure().x, (single[0] + single[1]) / 2);
}

TEST_F(MarkMeasurement, AShakeThatNeverSettlesAnswers9999AndTellsItsSpread) {
    // The mark is 1 mm (5 px) further along in every frame of a cycle of
    // seven: no two frames looked at agree within 0.5 px.
    std::vector<cv::Mat> swing;
    for (int i = 0; i < 7; ++i)
        swing.push_back(sim::render_scene(scene_with({{97.0 + i, 100.0, 5.0}}), 0, 1));
    make("", "asentamiento_frames = 3\nasentamiento_timeout_ms = 300\n");
    Publisher camera(*monitor, swing, std::chrono::milliseconds(5));
    LogCapture log;
    const MarkOffset got = view->measure();
    EXPECT_EQ(got.x, 9999.0) << got.y;
    EXPECT_EQ(got.y, 9999.0);
    EXPECT_NE(log.text().find("Imagen sin asentar en 300 ms: dispersion "), std::string::npos)
        << log.text();
}

// Every answer leaves its evidence: one mark, none, and the operator's pick.
TEST_F(MarkMeasurement, EveryAnswerLeavesItsEvidence) {
    hooks.select_circle = [](const cv::Mat&, const std::vector<Circle>&, const std::string&) {
        return MarkOffset{-4.0, 7.0};
    };
    const auto folder = dir / "evidencias";
    make("", "carpeta_evidencias = " + folder.string() + "\n");
    std::vector<double> answers;
    for (const auto& marks : {std::vector<sim::Mark>{{102.0, 99.0, 5.0}}, std::vector<sim::Mark>{},
                              sim::preset_marks(2, 100, 100)}) {
        show(scene_with(marks));
        answers.push_back(view->measure().x);
    }
    EXPECT_EQ(answers, (std::vector<double>{2.0, 9999.0, -4.0}));
    std::multiset<std::string> outcomes;
    ASSERT_TRUE(testing::wait_until([&] {
        if (!std::filesystem::exists(folder)) return false;
        size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            n += e.path().extension() == ".json";
        return n == 3;
    }));
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().extension() == ".json") outcomes.insert(testing::read_file(e.path()));
    std::string all;
    for (const auto& o : outcomes) all += o;
    for (const char* outcome : {"\"una marca\"", "\"sin candidatos\"", "\"seleccion manual\""})
        EXPECT_NE(all.find(outcome), std::string::npos) << outcome;
}

TEST_F(MarkMeasurement, TheQualitySettingsFollowTheConfiguration) {
    make();
    EXPECT_TRUE(monitor->qc.load()->quality.edge_enabled);
    EXPECT_EQ(monitor->qc.load()->debug_overlay, 0);
    testing::write_file(ini,
                        "[Control_Calidad_Circulos]\nedge_enabled = 0\ndebug_overlay = 2\n"
                        "edge_min_pct = 0.4\nring_width_px = 6\n[Logging]\nto_file = false\n");
    std::filesystem::last_write_time(
        ini, std::filesystem::file_time_type::clock::now() + std::chrono::seconds(5));
    ASSERT_FALSE(monitor->_reload_camera_config_if_idle());  // loaded once it stays the same
    ASSERT_TRUE(monitor->_reload_camera_config_if_idle());
    const auto qc = monitor->qc.load();
    EXPECT_FALSE(qc->quality.edge_enabled);
    EXPECT_EQ(qc->debug_overlay, 2);
    EXPECT_DOUBLE_EQ(qc->quality.edge_min_pct, 0.4);
    EXPECT_EQ(qc->quality.ring_width_px, 6);
}

}  // namespace
}  // namespace camaralumo
