// The runtime's camera view on an IC4 camera: CamaraLumo loads the substitute
// camera SDK by the file its environment names, opens the camera described by
// the device file, shows it and measures a mark through it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "camera/platform/environment.h"
#include "camera/platform/top_level_windows.h"
#include "tests/e2e/machine.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_display.h"

namespace camaralumo {
namespace {

using e2e::Machine;
using testing::TempDir;
using testing::VirtualDisplay;
using testing::wait_until;

using namespace e2e::names;

bool view_shown() {
    for (const auto& w : platform::list_top_level_windows())
        if (w.title == "Arvent Camara" && w.visible) return true;
    return false;
}

TEST(Ic4CameraViewE2E, TheViewOpensAndMeasuresThroughTheCameraSdk) {
    if (!VirtualDisplay::available()) GTEST_SKIP() << "Xvfb is not installed";
    VirtualDisplay display;
    ASSERT_TRUE(platform::set_environment_variable("DISPLAY", display.name()));
    TempDir dir;
    const auto job = dir / "pieza.nc";
    testing::write_file(job, "G21\nM6 T99\nG1 X10 Y20\nM5\nM30\n");

    // 720x540 at 5 px/mm over (100, 100): the mark at (102, 99) lies 10 px right
    // of and 5 px below the image centre. The camera sends grey pixels.
    const nlohmann::json devices = {
        {"interfaces", nlohmann::json::array({"GigEVision"})},
        {"devices",
         nlohmann::json::array(
             {{{"model", "DMK 33GX264"},
               {"serial", "E2E1"},
               {"interface", "GigEVision"},
               {"pixel_format", "Mono8"},
               {"scene",
                {{"camera_x_mm", 100.0},
                 {"camera_y_mm", 100.0},
                 {"px_per_mm", 5.0},
                 {"noise_sigma", 2.0},
                 {"marks", nlohmann::json::array({nlohmann::json::array({102, 99, 5})})}}}}})}};
    testing::write_file(dir / "devices.json", devices.dump(2));

    Machine::Settings settings;
    settings.environment = {{"CAMARALUMO_IC4_LIBRARY", IC4SIM_LIBRARY_PATH},
                            {"IC4SIM_DEVICES", (dir / "devices.json").string()}};
    settings.extra_sections =
        "\n[Configuracion_Camara]\nbackend = ic4\nfallback_backends =\ndevice_serial = e2e1\n"
        "ancho = 720\nalto = 540\n"
        "\n[Ventana_Camara]\nsiempre_delante = false\nx = 0\ny = 0\n";
    Machine m(dir / "run", display.name(), job, settings);

    m.set(kCamara, 1);
    ASSERT_TRUE(wait_until(view_shown, 10.0)) << "the view did not open on the IC4 camera";
    EXPECT_TRUE(m.logged_eventually("Camara abierta con backend ic4."));
    EXPECT_TRUE(m.logged_eventually("[PREVIEW] Camara abierta: 720x540"));
    m.set(kDx, 1.5);
    m.set(kDy, 1.5);
    ASSERT_TRUE(m.request(kUno, 10.0));
    EXPECT_EQ(m.get(kDx), 2.0);
    EXPECT_EQ(m.get(kDy), -1.0);
}

}  // namespace
}  // namespace camaralumo
