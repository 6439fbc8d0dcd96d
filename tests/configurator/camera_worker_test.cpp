// The preview capture worker against real sources: the simulated network
// camera (its scene places a mark under the image centre), GStreamer's test
// source, a camera lease held by another process, and scripted sources for
// blocking reads, failed reads, failures and camera controls.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "camera/capture/open_capture.h"
#include "camera/core/camera_lease.h"
#include "configurator/camera_preview_parts.h"
#include "configurator/camera_tester.h"
#include "sim/camera/scene.h"
#include "tests/capture/fake_source.h"
#include "tests/capture/sim_fixture.h"
#include "tests/configurator/gst_test_pipeline.h"
#include "tests/support/child_process.h"
#include "tests/support/polling.h"

namespace camaralumo {
namespace {

using Clock = std::chrono::steady_clock;
using testing::FakeSource;
using testing::FakeState;

// A lease name of this test alone, so that nothing else on the machine competes.
std::string private_lease_name() {
    std::random_device random;
    return "Local\\CamaraLumoPreviewTest_" + std::to_string(random()) + std::to_string(random());
}

using testing::wait_until;

bool lease_is_free(const std::string& name) {
    CameraLease probe(name);
    return probe.acquire();  // given back when `probe` goes
}

cv::Vec3b pixel(const cv::Mat& image, int x, int y) {
    return image.at<cv::Vec3b>(y, x);
}
cv::Vec3b bgr(Colour c) {
    return cv::Vec3b(static_cast<uchar>(c.b), static_cast<uchar>(c.g), static_cast<uchar>(c.r));
}

// ---- against the simulated network camera ---------------------------------------------

class SimCameraPreview : public ::testing::Test {
  protected:
    SimCameraPreview() : camera(testing::small_sim_options(30)) {
        config = testing::leuze_config(camera);
        config.set("backend", std::string("leuze_tcp"));
        config.set("fallback_backends", TextList{});
    }

    std::unique_ptr<CameraWorker> make_worker(bool continuous) {
        CameraWorkerOptions options;
        options.lease_name = lease_name;
        auto worker =
            std::make_unique<CameraWorker>(config, HoughSettings{}, QualitySettings{}, options);
        worker->set_detection_parameters(HoughSettings{}, QualitySettings{}, continuous);
        return worker;
    }

    // The scene's mark sits under the image centre at the start; this point has none.
    void move_to_blank_paper() { camera.move_to(150, 60); }
    static bool centre_is_paper(const PreviewSnapshot& s) {
        if (s.raw_frame.empty()) return false;
        const cv::Vec3b c = pixel(s.raw_frame, s.raw_frame.cols / 2, s.raw_frame.rows / 2);
        return c[0] > 150 && c[1] > 150 && c[2] > 150;
    }

    sim::SimCamera camera;
    RuntimeConfig config;
    std::string lease_name = private_lease_name();
};

TEST_F(SimCameraPreview, ContinuousDetectionPublishesFramesResultAndRate) {
    auto worker = make_worker(true);
    EXPECT_EQ(worker->snapshot().status, "Iniciando camara...");
    worker->start();
    PreviewSnapshot s;
    ASSERT_TRUE(wait_until([&] {
        s = worker->snapshot();
        return s.fps > 0 && s.result.circles.size() == 1 && !s.display_frame.empty();
    })) << s.status
        << " / " << s.error;

    EXPECT_EQ(s.raw_frame.size(), cv::Size(320, 240));
    EXPECT_EQ(s.display_frame.size(), s.raw_frame.size());
    EXPECT_GE(sim::read_stamp(s.raw_frame), 0) << "the raw frame is the camera's, undrawn";
    EXPECT_GT(cv::norm(s.display_frame, s.raw_frame, cv::NORM_L1), 0) << "guides drawn";
    const Circle& mark = s.result.circles[0];
    EXPECT_NEAR(mark.x, 160, 2);
    EXPECT_NEAR(mark.y, 120, 2);
    EXPECT_EQ(s.result.metrics.size(), 1u);
    EXPECT_EQ(s.status.rfind("Imagen activa: ", 0), 0u) << s.status;
    EXPECT_NE(s.status.find(" fps, 1 marcas validas"), std::string::npos) << s.status;
    EXPECT_EQ(s.info.text("backend"), "leuze_tcp");
    EXPECT_TRUE(s.error.empty());
    EXPECT_FALSE(lease_is_free(lease_name)) << "the worker holds the camera";

    worker->request_stop();
    ASSERT_TRUE(worker->wait_for_end(CameraWorker::kStopWaitSeconds));
    EXPECT_FALSE(worker->is_alive());
    s = worker->snapshot();
    EXPECT_EQ(s.status, "Camara detenida");
    EXPECT_TRUE(s.error.empty());
    EXPECT_FALSE(s.display_frame.empty()) << "an ended worker still shows its last frame";
    EXPECT_TRUE(lease_is_free(lease_name));
    worker->request_stop();
    EXPECT_EQ(worker->snapshot().status, "Camara detenida");
}

TEST_F(SimCameraPreview, WithoutContinuousDetectionOnlyARequestDetects) {
    auto worker = make_worker(false);
    worker->start();
    PreviewSnapshot s;
    ASSERT_TRUE(wait_until([&] {
        s = worker->snapshot();
        return s.fps > 0;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    s = worker->snapshot();
    EXPECT_TRUE(s.result.candidates.empty());
    EXPECT_TRUE(s.result.circles.empty());
    EXPECT_EQ(s.status.find("marcas"), std::string::npos) << s.status;

    worker->request_detection_once();
    ASSERT_TRUE(wait_until([&] { return worker->snapshot().result.circles.size() == 1; }));
    const Circle found = worker->snapshot().result.circles[0];

    // Later frames no longer show the mark, but no detection runs on them: the
    // last result stays and is drawn on them.
    move_to_blank_paper();
    ASSERT_TRUE(wait_until([&] {
        s = worker->snapshot();
        return centre_is_paper(s);
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    s = worker->snapshot();
    ASSERT_EQ(s.result.circles.size(), 1u);
    EXPECT_EQ(s.result.circles[0], found);
    EXPECT_EQ(s.status.find("marcas"), std::string::npos) << s.status;
    EXPECT_EQ(pixel(s.display_frame, found.x + found.r, found.y),
              bgr(OverlaySettings{}.detector_color_1));
}

struct LiveChange {
    const char* name;
    std::function<void(HoughSettings&, QualitySettings&)> change;
};
// Test names and failure messages show the case's name, not its bytes.
void PrintTo(const LiveChange& c, std::ostream* os) {
    *os << c.name;
}

class LiveDetectionChange : public SimCameraPreview,
                            public ::testing::WithParamInterface<LiveChange> {};

TEST_P(LiveDetectionChange, TakesEffectOnTheRunningPreview) {
    auto worker = make_worker(true);
    worker->start();
    ASSERT_TRUE(wait_until([&] { return worker->snapshot().result.circles.size() == 1; }));
    HoughSettings hough;
    QualitySettings quality;
    GetParam().change(hough, quality);
    worker->set_detection_parameters(hough, quality);
    EXPECT_TRUE(wait_until([&] { return worker->snapshot().result.circles.empty(); }, 2.0));
    const PreviewSnapshot s = worker->snapshot();
    EXPECT_NE(s.status.find(" 0 marcas validas"), std::string::npos) << s.status;
}

INSTANTIATE_TEST_SUITE_P(Settings, LiveDetectionChange,
                         ::testing::Values(LiveChange{"HoughRadiiAboveTheMark",
                                                      [](HoughSettings& h, QualitySettings&) {
                                                          h.minRadius = 30;
                                                          h.maxRadius = 40;
                                                      }},
                                           LiveChange{"QualityContrastOutOfReach",
                                                      [](HoughSettings&, QualitySettings& q) {
                                                          q.contrast_min_diff = 255;
                                                      }}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(SimCameraPreview, LiveOverlayChangeRecoloursTheNextFrames) {
    move_to_blank_paper();
    auto worker = make_worker(false);
    worker->start();
    PreviewSnapshot s;
    // A point on the centre cross's right arm, inside no guide circle outline.
    auto cross_pixel = [&] { return pixel(s.display_frame, 160 + 11, 120); };
    ASSERT_TRUE(wait_until([&] {
        s = worker->snapshot();
        return !s.display_frame.empty();
    }));
    EXPECT_EQ(cross_pixel(), bgr(Colour{0, 0, 255}));

    OverlaySettings overlay;
    overlay.cross_color = {255, 0, 0};
    overlay.cross_thickness = 3;
    overlay.circle_diameter = 60;
    worker->set_live_parameters(HoughSettings{}, QualitySettings{}, overlay);
    ASSERT_TRUE(wait_until([&] {
        s = worker->snapshot();
        return cross_pixel() == bgr(Colour{255, 0, 0});
    }));
    EXPECT_EQ(pixel(s.display_frame, 160 + 12, 121), bgr(Colour{255, 0, 0})) << "thicker cross";
    EXPECT_EQ(pixel(s.display_frame, 160 + 30, 120), bgr(Colour{0, 255, 0})) << "smaller guide";
}

// ---- the camera held elsewhere ------------------------------------------------------------

TEST(PreviewLease, CameraHeldByAnotherProcessEndsTheWorkerWithTheBusyText) {
    const std::string name = private_lease_name();
    testing::ChildProcess holder({LEASE_HOLDER_PATH, name, "hold"});
    ASSERT_EQ(holder.read_line().value_or("(nothing)"), "held");

    int opened = 0;
    CameraWorkerOptions options;
    options.lease_name = name;
    options.opener = [&](const RuntimeConfig&) -> std::unique_ptr<CaptureSource> {
        ++opened;
        throw CaptureError("no debería abrirse");
    };
    CameraWorker worker(RuntimeConfig{}, HoughSettings{}, QualitySettings{}, options);
    worker.start();
    ASSERT_TRUE(worker.wait_for_end(CameraWorker::kStopWaitSeconds));
    const PreviewSnapshot s = worker.snapshot();
    EXPECT_EQ(s.error, PREVIEW_CAMERA_BUSY_TEXT);
    EXPECT_EQ(s.status, "No se pudo iniciar la camara");
    EXPECT_EQ(opened, 0);
    EXPECT_TRUE(s.display_frame.empty());

    // The worker gave back nothing it did not hold: the other process still has it.
    EXPECT_FALSE(lease_is_free(name));
    holder.close_input();
    EXPECT_EQ(holder.wait(), 0);
    EXPECT_TRUE(lease_is_free(name));
}

// ---- scripted sources ------------------------------------------------------------------------

// Records the control pairs that reach the source.
class RecordingSource : public FakeSource {
  public:
    RecordingSource(std::shared_ptr<FakeState> state,
                    std::shared_ptr<std::vector<std::pair<double, double>>> applied)
        : FakeSource(std::move(state)), applied_(std::move(applied)) {}
    std::optional<ControlFlags> apply_controls(double exposure_ms, double gain_db) override {
        applied_->emplace_back(exposure_ms, gain_db);
        return ControlFlags{true, false};
    }

  private:
    std::shared_ptr<std::vector<std::pair<double, double>>> applied_;
};

class ScriptedPreview : public ::testing::Test {
  protected:
    ScriptedPreview() {
        state->info.set("backend", std::string("fake"));
        options.lease_name = lease_name;
        options.opener = [this](const RuntimeConfig&) -> std::unique_ptr<CaptureSource> {
            return std::make_unique<RecordingSource>(state, applied);
        };
    }
    bool reading() {
        std::lock_guard lock(state->mutex);
        return state->reading;
    }
    int releases() {
        std::lock_guard lock(state->mutex);
        return state->releases;
    }

    std::shared_ptr<FakeState> state = std::make_shared<FakeState>();
    std::shared_ptr<std::vector<std::pair<double, double>>> applied =
        std::make_shared<std::vector<std::pair<double, double>>>();
    std::string lease_name = private_lease_name();
    CameraWorkerOptions options;
};

TEST_F(ScriptedPreview, StopIsBoundedWhileTheCameraBlocks) {
    state->block = true;
    state->ignore_release = true;  // a read that nothing interrupts
    auto worker = std::make_unique<CameraWorker>(RuntimeConfig{}, HoughSettings{},
                                                 QualitySettings{}, options);
    worker->start();
    ASSERT_TRUE(wait_until([&] { return reading(); }));

    worker->request_stop();
    EXPECT_EQ(worker->snapshot().status, "Deteniendo camara...");
    auto begin = Clock::now();
    EXPECT_FALSE(worker->wait_for_end(CameraWorker::kStopWaitSeconds));
    const double waited = std::chrono::duration<double>(Clock::now() - begin).count();
    EXPECT_GE(waited, CameraWorker::kStopWaitSeconds - 0.05);
    EXPECT_LT(waited, CameraWorker::kStopWaitSeconds + 1.5);
    EXPECT_TRUE(worker->is_alive());

    begin = Clock::now();
    worker.reset();  // the window drops a worker that did not end
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - begin).count(), 0.5);
    EXPECT_FALSE(lease_is_free(lease_name));

    // When the read finally returns, the abandoned thread still cleans up.
    state->unblock();
    EXPECT_TRUE(wait_until([&] { return lease_is_free(lease_name) && releases() == 1; }));
}

TEST_F(ScriptedPreview, AFrameArrivingAfterTheStopIsNotShown) {
    state->block = true;
    CameraWorker worker(RuntimeConfig{}, HoughSettings{}, QualitySettings{}, options);
    worker.start();
    ASSERT_TRUE(wait_until([&] { return reading(); }));
    worker.request_stop();
    state->push(testing::solid_frame(64, 48));
    ASSERT_TRUE(worker.wait_for_end(CameraWorker::kStopWaitSeconds));
    const PreviewSnapshot s = worker.snapshot();
    EXPECT_EQ(s.frame_number, 0u);
    EXPECT_TRUE(s.display_frame.empty());
    EXPECT_EQ(s.status, "Camara detenida");
    EXPECT_EQ(releases(), 1);
}

// A worker given up on while its camera blocks may finish only while the
// process is ending; giving back the source and the lease, and logging a
// failed open, must still work then and the process must end cleanly.
class AbandonedWorkerAtExit : public ::testing::TestWithParam<const char*> {};

TEST_P(AbandonedWorkerAtExit, FinishesCleanly) {
    testing::ChildProcess child({ABANDONED_WORKER_EXIT_PATH, GetParam(), private_lease_name()});
    std::vector<std::string> lines;
    while (auto line = child.read_line(std::chrono::seconds(10))) lines.push_back(*line);
    const int code = child.wait();
    std::string output;
    for (const auto& line : lines) output += line + "\n";
    EXPECT_EQ(code, 0) << output;
    ASSERT_FALSE(lines.empty()) << output;
    EXPECT_EQ(lines.front(), "abandoned") << output;
    EXPECT_EQ(lines.back(), "exit clean") << output;
}

INSTANTIATE_TEST_SUITE_P(BlockedIn, AbandonedWorkerAtExit, ::testing::Values("read", "open"),
                         [](const ::testing::TestParamInfo<const char*>& mode) {
                             return std::string(mode.param);
                         });

TEST_F(ScriptedPreview, OnlyTheNewestPendingControlPairReachesTheSource) {
    state->block = true;
    CameraWorker worker(RuntimeConfig{}, HoughSettings{}, QualitySettings{}, options);
    worker.start();
    ASSERT_TRUE(wait_until([&] { return reading(); }));
    worker.request_camera_controls(10.0, 1.0);
    worker.request_camera_controls(20.0, std::nan(""));
    state->push(testing::solid_frame(64, 48));
    ASSERT_TRUE(wait_until([&] { return reading() && !worker.snapshot().display_frame.empty(); }));
    ASSERT_EQ(applied->size(), 1u);
    EXPECT_EQ(applied->at(0).first, 20.0);
    EXPECT_TRUE(std::isnan(applied->at(0).second));
    const PreviewSnapshot s = worker.snapshot();
    EXPECT_EQ(s.info.text("exposicion_en_vivo"), "aplicada");
    EXPECT_EQ(s.info.text("ganancia_en_vivo"), "no compatible");
    worker.request_stop();
    state->unblock();
    EXPECT_TRUE(worker.wait_for_end(CameraWorker::kStopWaitSeconds));
}

TEST_F(ScriptedPreview, FailedReadsWaitAndAGoodFrameResumes) {
    CameraWorker worker(RuntimeConfig{}, HoughSettings{}, QualitySettings{}, options);
    worker.start();
    ASSERT_TRUE(wait_until(
        [&] { return worker.snapshot().status == "Esperando imagen o reconectando..."; }));
    EXPECT_TRUE(worker.snapshot().error.empty());

    state->push(testing::solid_frame(64, 48));
    ASSERT_TRUE(wait_until([&] { return !worker.snapshot().display_frame.empty(); }));
    // One frame tells no rate yet.
    EXPECT_EQ(worker.snapshot().fps, 0.0);
    EXPECT_EQ(worker.snapshot().frame_number, 1u);
    const auto first_time = worker.snapshot().frame_time;
    EXPECT_EQ(worker.snapshot().status, "Imagen activa: 0.0 fps");

    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    state->push(testing::solid_frame(64, 48));
    ASSERT_TRUE(wait_until([&] { return worker.snapshot().fps > 0; }));
    EXPECT_GT(worker.snapshot().fps, 1.0);
    EXPECT_LT(worker.snapshot().fps, 20.0);  // about one frame in 0.1 s
    EXPECT_EQ(worker.snapshot().frame_number, 2u);
    EXPECT_GT(worker.snapshot().frame_time, first_time);
    worker.request_stop();
    EXPECT_TRUE(worker.wait_for_end(CameraWorker::kStopWaitSeconds));
    EXPECT_EQ(worker.snapshot().status, "Camara detenida");
    EXPECT_EQ(releases(), 1);
}

// The step hook times the preview: each frame passes its steps in order, and
// only at the last one is it in the snapshot, drawn.
TEST_F(ScriptedPreview, StepsOfEachFrameComeInOrderAndEndWithItsPublication) {
    struct Seen {
        PreviewStep step;
        unsigned long long published;  // frame_number of the snapshot at that step
        bool drawn_centre;             // the snapshot's display frame has the cross
    };
    std::vector<Seen> seen;
    CameraWorker* running = nullptr;
    options.on_step = [&](PreviewStep step, const cv::Mat& frame) {
        EXPECT_EQ(frame.cols, 64);  // the frame as read, never the drawn copy
        const PreviewSnapshot s = running->snapshot();
        const bool drawn = !s.display_frame.empty() &&
                           pixel(s.display_frame, 32, 24) != pixel(s.raw_frame, 32, 24);
        seen.push_back({step, s.frame_number, drawn});
    };
    CameraWorker worker(RuntimeConfig{}, HoughSettings{}, QualitySettings{}, options);
    running = &worker;
    worker.set_detection_parameters(HoughSettings{}, QualitySettings{}, true);
    worker.start();
    state->push(testing::solid_frame(64, 48));
    ASSERT_TRUE(wait_until([&] { return worker.snapshot().frame_number == 1; }));
    state->push(testing::solid_frame(64, 48));
    ASSERT_TRUE(wait_until([&] { return worker.snapshot().frame_number == 2; }));
    worker.request_stop();
    ASSERT_TRUE(worker.wait_for_end(CameraWorker::kStopWaitSeconds));

    const PreviewStep order[] = {PreviewStep::Read, PreviewStep::Detected, PreviewStep::Drawn,
                                 PreviewStep::Published};
    ASSERT_EQ(seen.size(), 8u);
    for (size_t i = 0; i < seen.size(); ++i) {
        const unsigned long long frame = i / 4 + 1;
        const bool last = seen[i].step == PreviewStep::Published;
        EXPECT_EQ(seen[i].step, order[i % 4]) << "step " << i;
        EXPECT_EQ(seen[i].published, last ? frame : frame - 1) << "step " << i;
        if (last) {
            EXPECT_TRUE(seen[i].drawn_centre) << "step " << i;
        }
    }
}

// The worker's own snapshot hands out copies; the window's shares the worker's
// frames, which must then stay as they were published while later frames come.
TEST_F(ScriptedPreview, SnapshotFramesStayAsPublished) {
    const auto parts = camera_preview_parts(options.opener);
    std::unique_ptr<PreviewWorker> preview =
        parts->make_worker(RuntimeConfig{}, HoughSettings{}, QualitySettings{}, lease_name);
    preview->start();
    state->push(testing::solid_frame(64, 48, 10));
    ASSERT_TRUE(wait_until([&] { return preview->snapshot().frame_number == 1; }));
    const PreviewState first = preview->snapshot();
    const cv::Mat first_raw = mat_view(first.raw_frame).clone();
    const cv::Mat first_display = mat_view(first.display_frame).clone();

    state->push(testing::solid_frame(64, 48, 200));
    ASSERT_TRUE(wait_until([&] { return preview->snapshot().frame_number == 2; }));
    EXPECT_EQ(cv::norm(mat_view(first.raw_frame), first_raw, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(mat_view(first.display_frame), first_display, cv::NORM_INF), 0.0);
    const PreviewState second = preview->snapshot();
    EXPECT_EQ(pixel(mat_view(second.raw_frame), 0, 0), cv::Vec3b(200, 200, 200));
    EXPECT_EQ(pixel(mat_view(second.display_frame), 0, 0), cv::Vec3b(200, 200, 200));
    preview->request_stop();
    ASSERT_TRUE(preview->wait_for_end(PreviewWorker::kStopWaitSeconds));

    CameraWorker worker(RuntimeConfig{}, HoughSettings{}, QualitySettings{}, options);
    worker.start();
    state->push(testing::solid_frame(64, 48, 10));
    ASSERT_TRUE(wait_until([&] { return worker.snapshot().frame_number == 1; }));
    PreviewSnapshot written = worker.snapshot();
    written.raw_frame.setTo(cv::Scalar(99, 99, 99));
    written.display_frame.setTo(cv::Scalar(99, 99, 99));
    const PreviewSnapshot again = worker.snapshot();
    EXPECT_EQ(pixel(again.raw_frame, 0, 0), cv::Vec3b(10, 10, 10));
    EXPECT_EQ(pixel(again.display_frame, 0, 0), cv::Vec3b(10, 10, 10));
    worker.request_stop();
    ASSERT_TRUE(worker.wait_for_end(CameraWorker::kStopWaitSeconds));
}

TEST_F(ScriptedPreview, AFailureWhileRunningEndsTheWorkerAndReleasesEverything) {
    state->throw_on_read = "cámara desconectada";
    CameraWorker worker(RuntimeConfig{}, HoughSettings{}, QualitySettings{}, options);
    worker.start();
    ASSERT_TRUE(worker.wait_for_end(CameraWorker::kStopWaitSeconds));
    const PreviewSnapshot s = worker.snapshot();
    EXPECT_EQ(s.error, "cámara desconectada");
    EXPECT_EQ(s.status, "No se pudo iniciar la camara");
    EXPECT_EQ(releases(), 1);
    EXPECT_TRUE(lease_is_free(lease_name));
    // Settings sent to an ended worker change nothing and do not fail.
    worker.request_detection_once();
    worker.set_live_parameters(HoughSettings{}, QualitySettings{}, OverlaySettings{}, true);
    worker.request_stop();
    EXPECT_EQ(worker.snapshot().status, "No se pudo iniciar la camara");
}

TEST(PreviewOpen, ASourceThatDoesNotOpenGivesItsText) {
    const std::string name = private_lease_name();
    RuntimeConfig config;
    config.set("backend", std::string("gst"));
    config.set("gst", std::string(""));
    config.set("fallback_backends", TextList{});
    CameraWorkerOptions options;
    options.lease_name = name;
    CameraWorker worker(config, HoughSettings{}, QualitySettings{}, options);
    worker.start();
    ASSERT_TRUE(worker.wait_for_end(10));
    const PreviewSnapshot s = worker.snapshot();
    EXPECT_EQ(s.error.rfind("No se pudo abrir ninguna fuente de video.", 0), 0u) << s.error;
    EXPECT_EQ(s.status, "No se pudo iniciar la camara");
    EXPECT_TRUE(lease_is_free(name));
}

// ---- GStreamer's test source --------------------------------------------------------------------

TEST(GStreamerPreview, FramesAndRateArriveFromATestPipeline) {
    const RuntimeConfig config = testing::gst_test_pipeline_config();
    CameraWorkerOptions options;
    options.lease_name = private_lease_name();
    CameraWorker worker(config, HoughSettings{}, QualitySettings{}, options);
    worker.set_detection_parameters(HoughSettings{}, QualitySettings{}, true);
    worker.start();
    PreviewSnapshot s;
    ASSERT_TRUE(wait_until(
        [&] {
            s = worker.snapshot();
            return s.fps > 5;
        },
        10))
        << s.status << " / " << s.error;
    EXPECT_EQ(s.info.text("backend"), "gst");
    EXPECT_EQ(s.raw_frame.size(), cv::Size(320, 240));
    EXPECT_NE(s.status.find("marcas validas"), std::string::npos) << s.status;
    worker.request_stop();
    EXPECT_TRUE(worker.wait_for_end(CameraWorker::kStopWaitSeconds));
}

}  // namespace
}  // namespace camaralumo
