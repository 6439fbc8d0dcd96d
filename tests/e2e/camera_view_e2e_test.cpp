// The camera view of CamaraLumo end to end: the runtime, the simulated control,
// the simulated camera (or GStreamer's own multipart stream) and the macro
// client as processes, on a private virtual display.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>
#include <string>
#include <thread>

#include "camera/core/camera_lease.h"
#include "camera/platform/environment.h"
#include "camera/platform/top_level_windows.h"
#include "camera/platform/window_helpers.h"
#include "sim/camera/scene.h"
#include "tests/e2e/camera_process.h"
#include "tests/e2e/machine.h"
#include "tests/support/child_process.h"
#include "tests/support/run_program.h"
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
constexpr const char* kOpened = "📷 Cámara abierta en hilo.";
constexpr const char* kReloaded =
    "Configuracion de camara recargada en vivo mientras la vista estaba cerrada.";

class CameraViewE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!VirtualDisplay::available()) GTEST_SKIP() << "Xvfb is not installed";
        display = std::make_unique<VirtualDisplay>();
        // The window queries of this process look at the same display.
        ASSERT_TRUE(platform::set_environment_variable("DISPLAY", display->name()));
        job = dir / "pieza.nc";
        testing::write_file(job, "G21\nM6 T99\nG1 X10 Y20\nM5\nM30\n");
    }

    std::unique_ptr<Machine> start(const std::string& extra_sections,
                                   const std::string& extra_cnc = "") {
        settings.extra_sections = extra_sections;
        settings.extra_cnc = extra_cnc;
        return std::make_unique<Machine>(dir / "run", display->name(), job, settings);
    }

    // Closes the view, rewrites the INI and waits for the runtime to load it.
    void reconfigure(Machine& m, const std::string& extra_sections) {
        const int closed = m.logged(kClosed);
        m.set(kCamara, 0);
        if (m.logged(kOpened) > closed) {
            ASSERT_TRUE(m.logged_eventually(kClosed, closed + 1));
        }
        const int reloads = m.logged(kReloaded);
        settings.extra_sections = extra_sections;
        m.write_ini(settings);
        ASSERT_TRUE(m.logged_eventually(kReloaded, reloads + 1));
    }

    // A window titled like the view's that is on the screen (a destroyed
    // window may linger unmapped for a moment).
    static bool window_shown() {
        for (const auto& w : platform::list_top_level_windows())
            if (w.title == kWindow && w.visible) return true;
        return false;
    }
    static std::string rect_text() {
        const auto r = platform::window_rect(kWindow);
        if (!r) return "no window";
        return std::to_string(r->x) + "," + std::to_string(r->y) + " " + std::to_string(r->width) +
               "x" + std::to_string(r->height);
    }

    TempDir dir;
    std::unique_ptr<VirtualDisplay> display;
    std::filesystem::path job;
    Machine::Settings settings;
};

// ---- the window -------------------------------------------------------------------------

TEST_F(CameraViewE2E, TheWindowOpensWhereConfiguredIsKeptOnTheScreenAndClosesOnCommand) {
    CameraProcess camera(dir / "cam", {"--width", "320", "--height", "240", "--fps", "15"});
    auto m = start(CameraIni(camera.tcp_port()).text());

    m->set(kCamara, 1);
    ASSERT_TRUE(wait_until(window_shown, 10.0)) << "the view did not open";
    ASSERT_TRUE(m->logged_eventually("[PREVIEW] Camara abierta: 320x240"));
    EXPECT_TRUE(wait_until([] {
        const auto r = platform::window_rect(kWindow);
        return r && r->x == 40 && r->y == 50 && r->width == 320 && r->height == 240;
    })) << "the window is not at (40, 50) in the frame's size: "
        << rect_text();

    // The command goes to 0: the window goes and the view ends.
    m->set(kCamara, 0);
    ASSERT_TRUE(m->logged_eventually(kClosed));
    EXPECT_TRUE(wait_until([] { return !window_shown(); }, 5.0));

    // A place off the 640x480 screen is moved back onto it.
    reconfigure(*m, CameraIni(camera.tcp_port(), "x = 5000\ny = -300\n").text());
    m->set(kCamara, 1);
    ASSERT_TRUE(wait_until(window_shown, 10.0));
    EXPECT_TRUE(wait_until([] {
        const auto r = platform::window_rect(kWindow);
        return r && r->x == 640 - r->width && r->y == 0;
    })) << rect_text();
}

// ---- the operator closing the window ----------------------------------------------------

// What a window manager on the test's display shows of itself and its windows,
// through the standard desktop tools (each call bounded).
struct WindowManagerView {
    static std::string output_of(const std::vector<std::string>& argv) {
        std::string out;
        return testing::run_program(argv, &out, 5.0) == 0 ? out : std::string();
    }
    // The manager has announced itself on the root window.
    static bool running() {
        return output_of({"/usr/bin/xprop", "-root", "_NET_SUPPORTING_WM_CHECK"})
                   .find("window id #") != std::string::npos;
    }
    // The manager lists the view's window among its clients, and the window is
    // mapped in its normal state: a close request now reaches it.
    static bool manages_view() {
        const std::string clients = output_of({"/usr/bin/wmctrl", "-l"});
        if (clients.find(std::string(" ") + kWindow + "\n") == std::string::npos) return false;
        return output_of({"/usr/bin/xprop", "-name", kWindow, "WM_STATE"})
                   .find("window state: Normal") != std::string::npos;
    }
};

// A window manager on the test's display (openbox), as on the operator's
// desktop: it applies sizes and closes windows on request, in its own time.
// Its error output joins the piped output (children's errors go nowhere). Now
// and then it fails to open the fresh display ("Failed to open the display"):
// it gets three tries, and what it said goes into a failure.
class CameraViewUnderWindowManager : public CameraViewE2E {
  protected:
    void SetUp() override {
        CameraViewE2E::SetUp();
        if (IsSkipped()) return;
        for (const char* program : {"/usr/bin/openbox", "/usr/bin/wmctrl", "/usr/bin/xprop"})
            if (!std::filesystem::exists(program)) GTEST_SKIP() << program << " is not installed";
        std::string said;
        for (int attempt = 0; attempt < 3 && !WindowManagerView::running(); ++attempt) {
            window_manager = std::make_unique<testing::ChildProcess>(
                std::vector<std::string>{"/bin/sh", "-c", "exec openbox --sm-disable 2>&1"});
            if (wait_until(WindowManagerView::running, 10.0, std::chrono::milliseconds(50))) break;
            while (auto line = window_manager->read_line(std::chrono::milliseconds(200)))
                said += *line + "\n";
        }
        ASSERT_TRUE(WindowManagerView::running())
            << "the window manager did not take over the display; it said:\n"
            << said;
    }
    std::unique_ptr<testing::ChildProcess> window_manager;
};

TEST_F(CameraViewUnderWindowManager, TheOperatorClosingTheWindowBringsItBackWhileTheCommandIsOne) {
    // The close goes through the window manager: it asks the window to close
    // (_NET_CLOSE_WINDOW), and the view's own visibility check has to notice.

    CameraProcess camera(dir / "cam", {"--width", "320", "--height", "240", "--fps", "15"});
    auto m = start(CameraIni(camera.tcp_port()).text());
    m->set(kCamara, 1);
    ASSERT_TRUE(m->logged_eventually("[PREVIEW] Camara abierta")) << "the view did not open";
    ASSERT_TRUE(wait_until(WindowManagerView::manages_view, 10.0, std::chrono::milliseconds(50)))
        << "the window manager did not take the view's window";
    ASSERT_EQ(m->logged(kClosed), 0);

    for (int closing = 1; closing <= 2; ++closing) {
        SCOPED_TRACE("closing " + std::to_string(closing));
        ASSERT_EQ(testing::run_program({"/usr/bin/wmctrl", "-F", "-c", kWindow}), 0)
            << "the window manager did not find the window";
        // The view ends on its own and, the command still being 1, opens again.
        ASSERT_TRUE(m->logged_eventually(kClosed, closing)) << "closing did not end the view";
        ASSERT_TRUE(m->logged_eventually("[PREVIEW] Camara abierta", closing + 1))
            << "the view did not open again";
        ASSERT_TRUE(
            wait_until(WindowManagerView::manages_view, 10.0, std::chrono::milliseconds(50)))
            << "the window did not come back";
    }
    EXPECT_EQ(m->get(kCamara), 1.0);
    EXPECT_EQ(m->logged("FALLO"), 0);
}

// A window of fixed size is locked at the configured size, not at whatever
// size it had before the window manager applied the resize.
TEST_F(CameraViewUnderWindowManager,
       AFixedSizeWindowIsLockedAtTheConfiguredSizeUnderAWindowManager) {
    CameraProcess camera(dir / "cam", {"--width", "320", "--height", "240", "--fps", "15"});
    auto m = start(CameraIni(camera.tcp_port(),
                             "x = 40\ny = 50\nfixed_size = true\nfixed_width = 400\n"
                             "fixed_height = 300\n")
                       .text());
    m->set(kCamara, 1);
    ASSERT_TRUE(m->logged_eventually("[PREVIEW] Camara abierta")) << "the view did not open";
    ASSERT_TRUE(wait_until(WindowManagerView::manages_view, 10.0, std::chrono::milliseconds(50)));
    // The size hints pin the size: minimum and maximum are the configured size.
    std::string hints;
    EXPECT_TRUE(wait_until(
        [&] {
            hints = WindowManagerView::output_of(
                {"/usr/bin/xprop", "-name", kWindow, "WM_NORMAL_HINTS"});
            return hints.find("minimum size: 400 by 300") != std::string::npos &&
                   hints.find("maximum size: 400 by 300") != std::string::npos;
        },
        5.0))
        << hints;
    EXPECT_TRUE(wait_until([] {
        const auto r = platform::window_rect(kWindow);
        return r && r->width == 400 && r->height == 300;
    })) << rect_text();
    // The operator (here through the window manager) cannot make it larger.
    EXPECT_EQ(testing::run_program({"/usr/bin/wmctrl", "-r", kWindow, "-e", "0,-1,-1,600,500"}), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(wait_until([] {
        const auto r = platform::window_rect(kWindow);
        return r && r->width == 400 && r->height == 300;
    })) << rect_text();
    EXPECT_EQ(m->logged("No pude recolocar la ventana de preview"), 0);
}

TEST_F(CameraViewE2E, ALeaseHeldElsewhereKeepsTheViewClosedAndEveryRetryIsLogged) {
    CameraProcess camera(dir / "cam", {"--width", "320", "--height", "240"});
    // This process holds the camera, as the configurator would, in the
    // runtime's session folder.
    const auto previous = platform::get_environment_variable("XDG_RUNTIME_DIR");
    std::filesystem::create_directories(dir / "run");
    ASSERT_TRUE(platform::set_environment_variable("XDG_RUNTIME_DIR", (dir / "run").string()));
    CameraLease lease;
    const bool held = lease.acquire();
    platform::set_environment_variable("XDG_RUNTIME_DIR", previous.value_or(""));
    ASSERT_TRUE(held);

    auto m = start(CameraIni(camera.tcp_port()).text());
    m->set(kCamara, 1);
    const std::string refusal =
        "[PREVIEW] FALLO crítico en camera_loop: La camara esta siendo utilizada por el "
        "configurador u otra herramienta.";
    ASSERT_TRUE(m->logged_eventually(refusal, 3));
    EXPECT_FALSE(window_shown());
    EXPECT_EQ(m->logged("[PREVIEW] Camara abierta"), 0);

    lease.release();
    EXPECT_TRUE(wait_until(window_shown, 10.0)) << "the view did not open once the lease was free";
}

// The view's module is loaded when the view first opens; without it the camera
// command fails like a camera that cannot be opened, and the runtime goes on.
TEST_F(CameraViewE2E, AMissingViewModuleFailsEveryOpeningAndTheMeasureAnswers9999) {
    CameraProcess camera(dir / "cam", {"--width", "320", "--height", "240", "--fps", "15"});
    const auto module = dir / "falta" / "libcamaralumo_view.so";
    settings.environment.push_back({"CAMARALUMO_VIEW_MODULE", module.string()});
    auto m = start(CameraIni(camera.tcp_port()).text());

    m->set(kCamara, 1);
    const std::string failure =
        "[PREVIEW] FALLO crítico en camera_loop: no se pudo cargar el módulo de la vista de "
        "cámara " +
        module.string() + ": ";
    ASSERT_TRUE(m->logged_eventually(failure, 3)) << "each cycle with the command at 1 retries";
    m->set(kDx, 1.5);
    m->set(kDy, 1.5);
    ASSERT_TRUE(m->request(kUno));
    EXPECT_EQ(m->get(kDx), 9999.0);
    EXPECT_EQ(m->get(kDy), 9999.0);
    EXPECT_FALSE(window_shown());
    EXPECT_EQ(m->logged("[PREVIEW] Camara abierta"), 0);
    EXPECT_EQ(m->logged("[PREVIEW] Módulo de la vista de cámara cargado"), 0);
}

// ---- measuring one mark -------------------------------------------------------------------

TEST_F(CameraViewE2E, MeasuringOneMarkAnswersTheOffsetInTheConfiguredAxesAndUnits) {
    // 720x540 at 5 px/mm over (100, 100): a mark at (102, 99) lies 10 px right
    // of and 5 px below the image centre.
    CameraProcess camera(
        dir / "cam", {"--width", "720", "--height", "540", "--px-per-mm", "5", "--camera-x", "100",
                      "--camera-y", "100", "--marks", "102,99,5", "--fps", "15"});
    const auto truth = camera.truth();
    ASSERT_EQ(truth.size(), 1u);
    EXPECT_EQ(truth[0], cv::Point2d(370, 275));

    const int port = camera.tcp_port();
    auto m = start(CameraIni(port).text());
    struct Case {
        const char* label;
        std::string more;    // sections after the camera's
        std::string camera;  // lines of the camera's section
        double x, y;
    };
    const Case cases[] = {
        {"default axes, mm", "", "", 2.0, -1.0},
        {"scale 0: pixels", "\n[Captura_Marcas]\nrelacion_pixeles_mm = 0\n", "", 10.0, -5.0},
        {"swapped, x inverted, y not", "",
         "registration_swap_axes = true\nregistration_invert_x = true\n"
         "registration_invert_y = false\n",
         -1.0, 2.0},
    };
    bool first = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        CameraIni ini(port);
        ini.camera = c.camera;
        ini.more = c.more;
        if (!first) reconfigure(*m, ini.text());
        first = false;
        m->set(kCamara, 1);
        ASSERT_TRUE(wait_until(window_shown, 10.0));
        m->set(kDx, 1.5);
        m->set(kDy, 1.5);
        // The macro sees 0 only once both results are in place.
        ASSERT_TRUE(m->request(kUno, 10.0));
        EXPECT_EQ(m->get(kDx), c.x);
        EXPECT_EQ(m->get(kDy), c.y);
    }

    // No mark in view: 9999 without closing the view.
    ASSERT_EQ(camera.command("marks"), "ok");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // frames on their way drain
    ASSERT_TRUE(m->request(kUno, 10.0));
    EXPECT_EQ(m->get(kDx), 9999.0);
    EXPECT_EQ(m->get(kDy), 9999.0);
    EXPECT_EQ(m->logged(kClosed), 2);  // only the two reconfigurations closed it
}

TEST_F(CameraViewE2E, WithSubPixelRefinementAMarkBetweenPixelsMeasuresWithinAHundredthOfAMm) {
    // 720x540 at 5 px/mm; the camera moves so that the mark lies at places
    // between pixels. The whole-pixel centre would be up to 0.1 mm off.
    CameraProcess camera(dir / "cam", {"--width", "720", "--height", "540", "--px-per-mm", "5",
                                       "--camera-x", "100", "--camera-y", "100", "--marks",
                                       "100,100,5", "--fps", "15", "--quality", "95"});
    CameraIni ini(camera.tcp_port());
    ini.more = "\n[Captura_Marcas]\nrefinamiento_subpixel = true\n";
    auto m = start(ini.text());
    m->set(kCamara, 1);
    ASSERT_TRUE(wait_until(window_shown, 10.0));
    for (const auto& [x, y] : {std::pair{98.5327, 101.0911}, {101.3861, 99.6243}}) {
        SCOPED_TRACE(::testing::Message() << "camera over " << x << "," << y);
        ASSERT_EQ(camera.command("move " + std::to_string(x) + " " + std::to_string(y)), "ok");
        const auto truth = camera.truth();
        ASSERT_EQ(truth.size(), 1u);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // frames on their way drain
        m->set(kDx, 1.5);
        ASSERT_TRUE(m->request(kUno, 10.0));
        // Default registration: x as it is, y negated.
        EXPECT_NEAR(m->get(kDx), (truth[0].x - 360) / 5.0, 0.01);
        EXPECT_NEAR(m->get(kDy), -(truth[0].y - 270) / 5.0, 0.01);
    }
}

TEST_F(CameraViewE2E, ACameraThatStopsSendingLeavesTheViewWaitingAndTheMeasureUnanswered) {
    CameraProcess camera(
        dir / "cam", {"--width", "720", "--height", "540", "--px-per-mm", "5", "--camera-x", "100",
                      "--camera-y", "100", "--marks", "102,99,5"});
    auto m = start(CameraIni(camera.tcp_port()).text());
    m->set(kCamara, 1);
    ASSERT_TRUE(wait_until(window_shown, 10.0));
    ASSERT_TRUE(m->logged_eventually("[PREVIEW] Camara abierta"));

    camera.command("stall -1");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // frames on their way drain
    ASSERT_TRUE(m->request(kUno, 10.0));
    EXPECT_EQ(m->get(kDx), 9999.0);
    EXPECT_EQ(m->logged("No se recibio un fotograma nuevo para el disparo 2017."), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(window_shown());
    EXPECT_EQ(m->logged(kClosed), 0);

    camera.command("stall 0");
    ASSERT_TRUE(m->request(kUno, 10.0));
    EXPECT_EQ(m->get(kDx), 2.0);
}

// ---- recording ------------------------------------------------------------------------------

TEST_F(CameraViewE2E, RecordingWritesTheDrawnFramesAtTheCameraSize) {
    CameraProcess camera(dir / "cam", {"--width", "320", "--height", "240", "--fps", "15"});
    const auto videos = dir / "videos";
    CameraIni ini(camera.tcp_port());
    ini.more = "\n[Grabacion_Video]\nout = " + videos.string() + "/\n";
    auto m = start(ini.text());
    m->set(kCamara, 1);
    ASSERT_TRUE(m->logged_eventually("🎥 Grabación habilitada en " + videos.string()));
    ASSERT_TRUE(wait_until(window_shown, 10.0));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    m->set(kCamara, 0);
    ASSERT_TRUE(m->logged_eventually(kClosed));

    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(videos)) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    cv::VideoCapture played(files[0].string());
    ASSERT_TRUE(played.isOpened());
    int frames = 0;
    for (cv::Mat f; played.read(f); ++frames) {
        ASSERT_EQ(f.size(), cv::Size(320, 240));
        // The centre cross in red, below the guide circle.
        const cv::Vec3b cross = f.at<cv::Vec3b>(230, 160);
        EXPECT_GT(cross[2], 150) << frames;
        EXPECT_LT(cross[1], 110) << frames;
    }
    EXPECT_GE(frames, 5);
}

TEST_F(CameraViewE2E, WhenNoCodecOpensTheViewGoesOnWithoutRecording) {
    CameraProcess camera(dir / "cam", {"--width", "320", "--height", "240"});
    const auto unopenable = dir / (std::string(300, 'v') + ".avi");
    CameraIni ini(camera.tcp_port());
    ini.more = "\n[Grabacion_Video]\nout = " + unopenable.string() + "\n";
    auto m = start(ini.text());
    m->set(kCamara, 1);
    EXPECT_TRUE(m->logged_eventually("No se pudo abrir VideoWriter para '" + unopenable.string() +
                                     "' con ningún códec probado; se desactiva grabación."));
    EXPECT_TRUE(wait_until(window_shown, 10.0));
    EXPECT_EQ(m->logged(kClosed), 0);
}

// ---- a stream we did not write ------------------------------------------------------------

TEST_F(CameraViewE2E, GStreamersMultipartStreamIsShownAndMeasuredLikeTheSimulatedCamera) {
    const char* gst = "/usr/bin/gst-launch-1.0";
    if (!std::filesystem::exists(gst)) GTEST_SKIP() << "gst-launch-1.0 is not installed";
    // One rendered sheet with a mark 10 px right of and 5 px below the centre.
    sim::SceneSettings scene;
    scene.width = 720;
    scene.height = 540;
    scene.px_per_mm = 5;
    scene.camera_x_mm = 100;
    scene.camera_y_mm = 100;
    scene.marks = {{102, 99, 5}};
    const auto picture = dir / "hoja.jpg";
    ASSERT_TRUE(cv::imwrite(picture.string(), sim::render_scene(scene, 0, 1)));

    int port = 0;
    {
        platform::TcpListener probe;  // a port that was free a moment ago
        port = probe.port();
    }
    platform::LaunchOptions options;
    options.stdout_file = dir / "gst.out";
    options.stderr_file = dir / "gst.err";
    platform::LaunchedProcess stream(
        {gst, "-q", "multifilesrc", "location=" + picture.string(), "loop=true",
         "caps=image/jpeg,framerate=10/1", "!", "jpegparse", "!", "multipartmux",
         "boundary=limite-gst", "!", "tcpserversink", "host=127.0.0.1",
         "port=" + std::to_string(port), "sync=true"},
        options);
    ASSERT_TRUE(wait_until([&] {
        try {
            platform::TcpConnection::connect("127.0.0.1", port, 0.5);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    })) << testing::read_file(dir / "gst.err");

    CameraIni ini(port, "x = 0\ny = 0\n");
    ini.leuze = "boundary = limite-gst\n";
    auto m = start(ini.text());
    m->set(kCamara, 1);
    ASSERT_TRUE(wait_until(window_shown, 10.0)) << "the view did not open on GStreamer's stream";
    ASSERT_TRUE(m->request(kUno, 10.0));
    EXPECT_EQ(m->get(kDx), 2.0);
    EXPECT_EQ(m->get(kDy), -1.0);
}

}  // namespace
}  // namespace camaralumo
