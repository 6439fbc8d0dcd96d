// QR scan requests end to end: the host stand-in asks CamaraLumo, whose camera
// view reads the simulated camera's sheet, and waits for the result file.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "camera/platform/environment.h"
#include "sim/camera/scene.h"
#include "tests/e2e/camera_process.h"
#include "tests/e2e/machine.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_display.h"

namespace camaralumo {
namespace {

using e2e::CameraIni;
using e2e::CameraProcess;
using e2e::Machine;
using testing::TempDir;
using testing::VirtualDisplay;
using testing::wait_until;

using namespace e2e::names;
constexpr const char* kOpened = "[PREVIEW] Camara abierta";

// The sheet as the simulated camera renders it: 4 px/mm, the image centre over
// the machine point (150, 100).
sim::SceneSettings sheet() {
    sim::SceneSettings s;
    s.width = 640;
    s.height = 480;
    s.px_per_mm = 4.0;
    s.camera_x_mm = 150;
    s.camera_y_mm = 100;
    s.qr_size_mm = 40;
    return s;
}

class QrScanE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!VirtualDisplay::available()) GTEST_SKIP() << "Xvfb is not installed";
        display = std::make_unique<VirtualDisplay>();
        ASSERT_TRUE(platform::set_environment_variable("DISPLAY", display->name()));
        job = dir / "pieza.nc";
        testing::write_file(job, "G21\nM6 T99\nG1 X10 Y20\nM5\nM30\n");
        camera = std::make_unique<CameraProcess>(
            dir / "cam", std::vector<std::string>{"--width", "640", "--height", "480", "--fps",
                                                  "15", "--px-per-mm", "4", "--camera-x", "150",
                                                  "--camera-y", "100", "--qr-size", "40"});
    }

    std::unique_ptr<Machine> start(double px_per_mm = 4.0) {
        CameraIni ini(camera->tcp_port());
        ini.more = "\n[Captura_Marcas]\nrelacion_pixeles_mm = " + std::to_string(px_per_mm) + "\n";
        Machine::Settings settings;
        settings.extra_sections = ini.text();
        return std::make_unique<Machine>(dir / "run", display->name(), job, settings);
    }
    std::filesystem::path ini() const { return dir / "run" / "camera_config.ini"; }
    std::filesystem::path result_file() const { return dir / "run" / "qr_scan_result.json"; }

    // host_client qr scan; its exit code and the result it printed.
    int scan(const std::string& token, nlohmann::json* result = nullptr, double timeout_s = 8.0) {
        platform::LaunchOptions options;
        options.stdout_file = dir / "host.out";
        platform::LaunchedProcess host({HOST_CLIENT_EXE, "qr", "scan", "--config", ini().string(),
                                        "--token", token, "--timeout", std::to_string(timeout_s)},
                                       options);
        const int code = host.wait_for(timeout_s + 10).value_or(-1);
        if (result && (code == 0 || code == 3))
            *result = nlohmann::json::parse(testing::read_file(dir / "host.out"));
        return code;
    }
    int cancel(const std::string& token) {
        return platform::LaunchedProcess(
                   {HOST_CLIENT_EXE, "qr", "cancel", "--config", ini().string(), "--token", token},
                   {})
            .wait_for(10)
            .value_or(-1);
    }

    TempDir dir;
    std::unique_ptr<VirtualDisplay> display;
    std::filesystem::path job;
    std::unique_ptr<CameraProcess> camera;
};

TEST_F(QrScanE2E, ScansAreAnsweredWithTextCentreOffsetAndAngleOfTurnedCodes) {
    camera->command("qr PIEZA_0042");
    auto m = start();
    m->set(kCamara, 1);
    ASSERT_TRUE(m->logged_eventually(kOpened));

    sim::SceneSettings s = sheet();
    s.qr_text = "PIEZA_0042";
    s.qr_x_mm = 165;  // right of and above the image centre
    s.qr_y_mm = 110;
    for (double angle : {0.0, 30.0, 90.0, 180.0}) {
        SCOPED_TRACE(angle);
        s.qr_angle_deg = angle;
        camera->command("qr_place 165 110 " + std::to_string(angle));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // frames of the new scene
        nlohmann::json r;
        ASSERT_EQ(scan("giro-" + std::to_string(static_cast<int>(angle)), &r), 0) << r.dump();
        EXPECT_EQ(r["payload"], "PIEZA_0042");
        const cv::Point2d centre = sim::machine_to_pixel(s, s.qr_x_mm, s.qr_y_mm);
        EXPECT_NEAR(r["center_px"][0].get<double>(), centre.x, 1.0);
        EXPECT_NEAR(r["center_px"][1].get<double>(), centre.y, 1.0);
        EXPECT_NEAR(r["offset_mm"][0].get<double>(), 15.0, 0.25);
        EXPECT_NEAR(r["offset_mm"][1].get<double>(), 10.0, 0.25);
        EXPECT_NEAR(std::remainder(r["angle_degrees"].get<double>() - angle, 360.0), 0.0, 1.0);
        EXPECT_EQ(r["corners_px"].size(), 4u);
    }

    // The same token again gives nothing new; a new one does.
    const std::string answered = testing::read_file(result_file());
    EXPECT_EQ(scan("giro-180", nullptr, 1.5), 1);
    EXPECT_EQ(testing::read_file(result_file()), answered);
    nlohmann::json again;
    EXPECT_EQ(scan("otra-vez", &again), 0);
    EXPECT_EQ(again["token"], "otra-vez");

    // A cancel for another token leaves the running request alone.
    camera->command("qr_place 400 400 0");  // the code leaves the picture
    platform::LaunchOptions quiet;
    quiet.stdout_file = dir / "waiting.out";
    platform::LaunchedProcess waiting({HOST_CLIENT_EXE, "qr", "scan", "--config", ini().string(),
                                       "--token", "espera", "--timeout", "15"},
                                      quiet);
    ASSERT_TRUE(m->logged_eventually("Lectura QR solicitada por Tarsel. token=espera"));
    EXPECT_EQ(cancel("ajeno"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    camera->command("qr_place 165 110 0");
    EXPECT_EQ(waiting.wait_for(20).value_or(-1), 0) << testing::read_file(dir / "waiting.out");
}

TEST_F(QrScanE2E, RequestsWaitForTheViewBadOnesWarnOnceAndAnUnsetScaleAnswersAnError) {
    camera->command("qr LOTE-7");
    std::filesystem::create_directories(dir / "run");
    // A request written before the runtime and its view exist.
    testing::write_file(dir / "run" / "qr_scan_request.json",
                        R"({"action": "scan", "token": "antes"})");
    auto m = start(0.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(std::filesystem::exists(result_file())) << "served without a view";

    m->set(kCamara, 1);
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(result_file()); }, 10.0));
    const std::string error_text = testing::read_file(result_file());
    const auto r = nlohmann::json::parse(error_text);
    EXPECT_EQ(r["token"], "antes");
    EXPECT_EQ(r["state"], "error");
    EXPECT_EQ(r["detail"], "Configure una relación de píxeles por milímetro mayor que cero");
    EXPECT_EQ(m->logged("Error durante la lectura QR"), 1) << "an error ends the request";

    testing::write_file(dir / "run" / "qr_scan_request.json", R"([{"action": "scan"}])");
    ASSERT_TRUE(m->logged_eventually("Solicitud QR local no válida"));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // many frames later
    EXPECT_EQ(m->logged("Solicitud QR local no válida"), 1);
    EXPECT_EQ(testing::read_file(result_file()), error_text) << "the result stays as it was";
}

TEST_F(QrScanE2E, AReaderPollingTheResultNeverSeesAPartialFile) {
    camera->command("qr PIEZA_ATOMICA");
    camera->command("qr_place 160 95 15");
    auto m = start();
    m->set(kCamara, 1);
    ASSERT_TRUE(m->logged_eventually(kOpened));

    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, partial{0};
    std::thread reader([&] {
        while (!done) {
            const std::string text = testing::read_file(result_file());
            if (text.empty()) continue;  // not written yet
            ++reads;
            if (!nlohmann::json::accept(text)) ++partial;
        }
    });
    for (int i = 0; i < 8; ++i) EXPECT_EQ(scan("lote-" + std::to_string(i)), 0) << i;
    done = true;
    reader.join();
    EXPECT_GT(reads.load(), 100);
    EXPECT_EQ(partial.load(), 0);
}

}  // namespace
}  // namespace camaralumo
