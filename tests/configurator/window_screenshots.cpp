// window_screenshots OUT_DIR: the configurator's window on Qt's offscreen
// platform, saved as configurator_stopped.png (no preview) and
// configurator_preview.png (previewing the simulated camera with detection).
#include <QApplication>
#include <QImage>
#include <QTest>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "camera/core/app_paths.h"
#include "configurator/camera_preview_parts.h"
#include "configurator/window/configurator_window.h"
#include "sim/camera/sim_camera.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: window_screenshots OUT_DIR\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::filesystem::path out = argv[1];
    std::filesystem::create_directories(out);
    const std::filesystem::path work =
        std::filesystem::temp_directory_path() /
        ("camaralumo_screens_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(work);

    camaralumo::sim::SimOptions options;
    options.scene.width = 1280;
    options.scene.height = 1024;
    options.scene.px_per_mm = 6;
    options.scene.marks = {{10, 10, 5}, {40, 10, 5}, {10, 35, 5}};
    options.scene.qr_text = "CAMARALUMO";
    options.scene.qr_x_mm = 40;
    options.scene.qr_y_mm = 35;
    options.scene.camera_x_mm = 22;
    options.scene.camera_y_mm = 20;
    options.scene.paper_grain = 5;
    options.scene.light_falloff = 0.3;
    options.scene.noise_sigma = 3;
    options.fps = 15;
    options.http_port = -1;
    camaralumo::sim::SimCamera camera(options);
    // Every frame drawn and encoded before the stream starts: the camera's
    // rate, not its first pass over the scene, is then what the badge shows.
    for (int slot = 0; slot < options.cached_frames; ++slot) camera.frame_jpeg(slot);

    const std::filesystem::path ini = work / "camera_config.ini";
    {
        std::FILE* f = std::fopen(ini.c_str(), "w");
        std::fprintf(f,
                     "[Logging]\nto_file = false\n[Configuracion_Camara]\nbackend = leuze_tcp\n"
                     "fallback_backends = \n[Leuze_LCAM]\nip = 127.0.0.1\ntcp_port = %d\n"
                     "[Captura_Marcas]\nminradius = 10\nmaxradius = 20\nrelacion_pixeles_mm = 6\n",
                     camera.tcp_port());
        std::fclose(f);
    }
    camaralumo::SessionOptions session_options;
    session_options.program_dir = work;
    session_options.lease_name = "Local\\CamaraLumoScreenshots";
    session_options.preview = camaralumo::camera_preview_parts();
    session_options.apply_logging_settings = false;
    camaralumo::ConfiguratorWindow window(
        std::make_unique<camaralumo::ConfiguratorSession>(ini, session_options));
    window.set_notice_handler([](const camaralumo::Notice& n) {
        std::fprintf(stderr, "%s: %s\n", n.title.c_str(), n.text.c_str());
    });
    window.show();
    QTest::qWait(300);
    window.grab().toImage().save(
        QString::fromStdString((out / "configurator_stopped.png").string()));

    window.start_preview();
    const bool shown = QTest::qWaitFor(
        [&] { return window.session().worker()->snapshot().result.circles.size() >= 3; }, 10000);
    // A rate needs two frames or more; on a busy machine the first ones come slowly.
    (void)QTest::qWaitFor([&] { return window.session().worker()->snapshot().fps >= 5.0; }, 10000);
    QTest::qWait(500);
    window.grab().toImage().save(
        QString::fromStdString((out / "configurator_preview.png").string()));
    window.stop_preview();
    window.session().begin_close();
    std::filesystem::remove_all(work);
    if (!shown) {
        std::fprintf(stderr, "window_screenshots: the preview did not show the marks\n");
        return 1;
    }
    std::printf("%s\n%s\n", (out / "configurator_stopped.png").c_str(),
                (out / "configurator_preview.png").c_str());
    return 0;
}
