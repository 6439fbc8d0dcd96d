// The manual mark selection end to end: CamaraLumo measuring among several
// marks of the simulated camera, the operator answering with real pointer and
// key events (xdotool) on a private virtual display.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <thread>

#include "camera/platform/environment.h"
#include "camera/platform/top_level_windows.h"
#include "camera/platform/window_helpers.h"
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
constexpr const char* kSelection = "Selecciona circulo";

std::string rect_text(const char* title) {
    const auto r = platform::window_rect(title);
    if (!r) return "none";
    return std::to_string(r->x) + "," + std::to_string(r->y) + " " + std::to_string(r->width) +
           "x" + std::to_string(r->height);
}

bool shown(const char* title) {
    for (const auto& w : platform::list_top_level_windows())
        if (w.title == title && w.visible) return true;
    return false;
}

class ManualSelectionE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!VirtualDisplay::available()) GTEST_SKIP() << "Xvfb is not installed";
        if (!std::filesystem::exists("/usr/bin/xdotool")) GTEST_SKIP() << "xdotool is missing";
        display = std::make_unique<VirtualDisplay>();
        ASSERT_TRUE(platform::set_environment_variable("DISPLAY", display->name()));
        job = dir / "pieza.nc";
        testing::write_file(job, "G21\nM6 T99\nG1 X10 Y20\nM5\nM30\n");
        // 640 x 480 at 4 px/mm; the marks of a preset lie around the image centre.
        camera = std::make_unique<CameraProcess>(
            dir / "cam",
            std::vector<std::string>{"--width", "640", "--height", "480", "--fps", "15",
                                     "--px-per-mm", "4", "--camera-x", "150", "--camera-y", "100"});
    }

    // The camera window at (10, 20), 600 x 300 on the 640 x 480 screen: the
    // 640 x 480 picture, shrunk to 400 x 300, sits between bars 100 px wide;
    // results in pixels.
    std::unique_ptr<Machine> start(const std::string& app = "") {
        CameraIni ini(camera->tcp_port(),
                      "x = 10\ny = 20\nfixed_size = true\nfixed_width = 600\nfixed_height = 300\n");
        ini.more = "\n[Captura_Marcas]\nrelacion_pixeles_mm = 0\n";
        Machine::Settings settings;
        settings.extra_app = app;
        settings.extra_sections = ini.text();
        auto m = std::make_unique<Machine>(dir / "run", display->name(), job, settings);
        m->set(kCamara, 1);
        EXPECT_TRUE(wait_until([] { return shown(kWindow); }, 10.0));
        EXPECT_TRUE(wait_until([] {
            const auto r = platform::window_rect(kWindow);
            return r && r->x == 10 && r->y == 20 && r->width == 600;
        }));
        return m;
    }

    int xdotool(const std::vector<std::string>& args) {
        std::vector<std::string> argv{"/usr/bin/xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        return platform::LaunchedProcess(argv, {}).wait_for(10).value_or(-1);
    }
    // A click at a frame pixel as the camera window shows it (scale 0.625,
    // picture at 10 + 100, 20).
    void click_picture(double x, double y) {
        EXPECT_EQ(xdotool({"mousemove", std::to_string(110 + std::lround(x * 0.625)),
                           std::to_string(20 + std::lround(y * 0.625)), "click", "1"}),
                  0);
    }
    void click_screen(int x, int y) {
        EXPECT_EQ(xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"}), 0);
    }

    // Starts a measurement and waits for the selection window over the camera image.
    void ask(Machine& m) {
        m.set(kDx, 1.5);
        m.set(kDy, 1.5);
        m.set(kUno, 1);
        ASSERT_TRUE(wait_until([] { return shown(kSelection); }, 10.0)) << "no selection window";
        ASSERT_TRUE(wait_until([] {
            const auto r = platform::window_rect(kSelection);
            return r && *r == platform::ScreenRect{10, 20, 600, 300};
        })) << "selection window not over the camera image: "
            << rect_text(kSelection) << "; camera window " << rect_text(kWindow);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // The request is answered and the selection window gone. A picked centre
    // is the detected one, within a pixel of the drawn mark's.
    void expect_answer(Machine& m, double x, double y) {
        ASSERT_TRUE(m.macro({"wait", std::to_string(kUno), "0", "--timeout", "10"}) == 0);
        EXPECT_NEAR(m.get(kDx), x, 1.0);
        EXPECT_NEAR(m.get(kDy), y, 1.0);
        EXPECT_TRUE(wait_until([] { return !shown(kSelection); }, 5.0));
        EXPECT_TRUE(wait_until([] {
            const auto r = platform::window_rect(kWindow);
            return r && r->x == 10 && r->y == 20;
        })) << "the camera window is not back";
    }

    TempDir dir;
    std::unique_ptr<VirtualDisplay> display;
    std::filesystem::path job;
    std::unique_ptr<CameraProcess> camera;
};

TEST_F(ManualSelectionE2E, TwoMarksClicksInBarsOrBesideDoNothingAClickAnswersAndKeysCancel) {
    camera->command("preset 2");
    const auto truth = camera->truth();
    ASSERT_EQ(truth.size(), 2u);
    auto m = start();

    ask(*m);
    // The camera window left the screen but the view goes on.
    const auto away = platform::window_rect(kWindow);
    ASSERT_TRUE(away);
    EXPECT_LT(away->x, -1000);
    click_screen(10 + 50, 20 + 150);   // the left bar
    click_screen(10 + 550, 20 + 150);  // the right bar
    // Beside the second mark, beyond 1.2 radii (radius 5.2 / 2 * 4 = 10.4 px).
    click_picture(truth[1].x + 16, truth[1].y);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_TRUE(shown(kSelection)) << "a click that picks nothing ended the selection";
    EXPECT_EQ(m->get(kUno), 1.0);
    click_picture(truth[1].x + 2, truth[1].y - 2);
    // The answer: the picked centre from the picture centre, image axes, pixels.
    const double want_x = std::round(truth[1].x) - 320, want_y = std::round(truth[1].y) - 240;
    expect_answer(*m, want_x, want_y);

    for (const char* key : {"Escape", "q", "Q", "x Escape"}) {
        SCOPED_TRACE(key);
        ask(*m);
        // The pointer away from every window: the keys reach the selection
        // only because it took the keyboard.
        EXPECT_EQ(xdotool({"mousemove", "630", "470"}), 0);
        std::vector<std::string> keys{"key", "--delay", "100"};
        for (std::string k = key; !k.empty();) {
            const auto space = k.find(' ');
            keys.push_back(k.substr(0, space));
            k = space == std::string::npos ? "" : k.substr(space + 1);
        }
        EXPECT_EQ(xdotool(keys), 0);
        expect_answer(*m, 9999.0, 9999.0);
    }
    EXPECT_EQ(m->logged(kClosed), 0) << "the view stopped during a selection";
    EXPECT_TRUE(m->logged_eventually("[PREVIEW] Camara abierta"));
}

TEST_F(ManualSelectionE2E, FiveMarksOfferTheFourLargest) {
    camera->command("preset 5");
    const auto truth = camera->truth();
    ASSERT_EQ(truth.size(), 5u);
    auto m = start();

    ask(*m);
    click_picture(truth[4].x, truth[4].y);  // the smallest, not offered
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_TRUE(shown(kSelection));
    click_picture(truth[3].x, truth[3].y);
    expect_answer(*m, std::round(truth[3].x) - 320, std::round(truth[3].y) - 240);
    EXPECT_EQ(m->logged(kClosed), 0);
}

TEST_F(ManualSelectionE2E, ASelectionLeftUnansweredEndsAfterItsTimeOutWith9999) {
    camera->command("preset 2");
    auto m = start("seleccion_timeout_s = 1.5\n");
    ask(*m);
    expect_answer(*m, 9999.0, 9999.0);
    EXPECT_EQ(m->logged("Seleccion manual sin respuesta tras 1.5 s; se responde 9999."), 1);
    EXPECT_EQ(m->logged(kClosed), 0);
}

// The host stops the runtime while the operator has not answered: the
// selection ends, the request is answered and the runtime exits in order.
TEST_F(ManualSelectionE2E, TheHostsStopEndsASelectionThatIsThenAnswered9999) {
    camera->command("preset 2");
    auto m = start();
    ask(*m);
    m->stop();
    EXPECT_EQ(m->logged("Seleccion manual interrumpida por la parada; se responde 9999."), 1);
    EXPECT_EQ(m->logged("(1 circulo / EDGE) dx=9999, dy=9999"), 1);
    EXPECT_EQ(m->logged("✅ Salida limpia."), 1);
}

}  // namespace
}  // namespace camaralumo
