// The camera view loaded on first use: where the module is looked for, and
// what the view does when the module is missing, broken or from another build.
#include "runtime/view_module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "camera/core/logger.h"
#include "camera/core/logger_setup.h"
#include "camera/core/module_identity.h"
#include "camera/platform/folders.h"
#include "camera/platform/system_names.h"
#include "tests/runtime/fake_cnc.h"
#include "tests/runtime/runtime_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/working_dir.h"

namespace camaralumo {
namespace {

using testing::FakeCnc;
using testing::LogCapture;
using testing::ScopedEnv;
using testing::TempDir;

class ViewModuleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        logger().set_file_sink(nullptr);  // each case logs into its own folder
        setup_logger_basics(logger(), log_path);
        testing::write_file(ini_path, testing::runtime_ini(log_path, 0.05, 0.0, "", ""));
        monitor = std::make_unique<CNCMonitor>(
            ini_path, [](const CncLinkSettings&) { return std::make_unique<FakeCnc>(); });
    }

    void TearDown() override {
        monitor.reset();
        // Windows removes no open file: the case's folder would stay behind.
        logger().set_file_sink(nullptr);
    }

    TempDir dir;
    std::filesystem::path ini_path = dir.path() / "camera_config.ini";
    std::filesystem::path log_path = dir.path() / "monitor.log";
    std::unique_ptr<CNCMonitor> monitor;
};

TEST_F(ViewModuleTest, TheModuleIsBesideTheProgramUnlessTheVariableNamesOne) {
    const auto beside = platform::executable_path().parent_path() /
                        platform::library_file_name("camaralumo_view.dll");
    {
        ScopedEnv unset(VIEW_MODULE_VARIABLE, std::nullopt);
        EXPECT_EQ(view_module_path(), beside);
    }
    {
        ScopedEnv empty(VIEW_MODULE_VARIABLE, "");
        EXPECT_EQ(view_module_path(), beside);
    }
    ScopedEnv named(VIEW_MODULE_VARIABLE, "/opt/vista/otra.so");
    EXPECT_EQ(view_module_path(), "/opt/vista/otra.so");
}

// A module named by a relative path would be looked for in the working folder.
TEST_F(ViewModuleTest, AModuleNamedByARelativePathIsNotLoaded) {
    const auto name = std::filesystem::path(FAKE_VIEW_MODULE).filename();
    std::filesystem::copy_file(FAKE_VIEW_MODULE, dir.path() / name);
    testing::ScopedWorkingDir in_dir(dir.path());
    ScopedEnv relative(VIEW_MODULE_VARIABLE, name.string());
    LogCapture log;
    LazyCameraView view(*monitor, view_module_path());
    Event stop;
    view.camera_loop(stop);
    EXPECT_FALSE(view.loaded());
    EXPECT_FALSE(stop.is_set());
    EXPECT_TRUE(log.contains("debe ser absoluta")) << log.text();
}

// Every way of not getting a view fails the opening with one log line that says
// why, leaves the measurement at 9999 and tries again at the next opening.
TEST_F(ViewModuleTest, AnUnusableModuleFailsEachOpeningWithItsReason) {
    const auto not_a_library = dir.path() / "texto.so";
    testing::write_file(not_a_library, "esto no es una biblioteca\n");
    struct Case {
        const char* name;
        std::filesystem::path module;
        std::string reason;
    } cases[] = {
        {"missing", dir.path() / "ninguno.so",
         "no se pudo cargar el módulo de la vista de cámara " +
             (dir.path() / "ninguno.so").string() + ": "},
        {"not a library", not_a_library,
         "no se pudo cargar el módulo de la vista de cámara " + not_a_library.string() + ": "},
        {"another build", FAKE_VIEW_MODULE_OTHER_BUILD,
         std::string("el módulo de la vista de cámara ") + FAKE_VIEW_MODULE_OTHER_BUILD +
             " es de otra compilación (módulo: camaralumo_view " + CAMARALUMO_BUILD_VERSION},
        {"no identity", FAKE_VIEW_MODULE_NO_IDENTITY,
         std::string("el módulo de la vista de cámara ") + FAKE_VIEW_MODULE_NO_IDENTITY +
             " es de otra compilación: no exporta camaralumo_module_identity"},
        {"no entry", FAKE_VIEW_MODULE_NO_ENTRY,
         std::string("el módulo de la vista de cámara ") + FAKE_VIEW_MODULE_NO_ENTRY +
             " no exporta camaralumo_view_module_open"},
        {"another version", FAKE_VIEW_MODULE_OTHER_VERSION,
         std::string("el módulo de la vista de cámara ") + FAKE_VIEW_MODULE_OTHER_VERSION +
             " es de la versión 99 y el programa de la " + std::to_string(VIEW_MODULE_VERSION)},
        {"no view", FAKE_VIEW_MODULE_EMPTY,
         std::string("el módulo de la vista de cámara ") + FAKE_VIEW_MODULE_EMPTY +
             " no entregó la vista"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        LazyCameraView view(*monitor, c.module);
        Event stop;
        for (int opening = 0; opening < 2; ++opening) view.camera_loop(stop);
        const auto failures = log.matching("[PREVIEW] FALLO crítico en camera_loop: " + c.reason);
        EXPECT_EQ(failures.size(), 2u) << log.text();
        ASSERT_FALSE(failures.empty());
        EXPECT_NE(failures[0].find("| ERROR    |"), std::string::npos) << failures[0];
        EXPECT_EQ(log.matching("[PREVIEW] Vista cerrada; programa sigue en headless.").size(), 2u);
        EXPECT_FALSE(view.loaded());
        EXPECT_FALSE(stop.is_set());
        const MarkOffset answer = view.measure();
        EXPECT_EQ(answer.x, 9999.0);
        EXPECT_EQ(answer.y, 9999.0);
    }
}

// A module of another build is never called, and its start-up code does not
// run again at each opening: it is loaded again only once its file changed.
TEST_F(ViewModuleTest, ARefusedModuleIsNotLoadedAgainUntilItsFileChanges) {
    const auto loads = dir.path() / "cargas.txt";
    ScopedEnv load_log("FAKE_VIEW_LOAD_LOG", loads.string());
    const auto module = dir.path() / "vista_de_otra_compilacion.so";
    std::filesystem::copy_file(FAKE_VIEW_MODULE_OTHER_BUILD, module);
    auto loaded_times = [&] {
        const std::string text = testing::read_file(loads);
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    };

    LogCapture log;
    LazyCameraView view(*monitor, module);
    Event stop;
    for (int opening = 0; opening < 3; ++opening) view.camera_loop(stop);
    EXPECT_EQ(loaded_times(), 1);
    EXPECT_EQ(log.matching("es de otra compilación").size(), 3u) << log.text();

    // A new file (an update of the program's folder) is tried again.
    std::filesystem::copy_file(FAKE_VIEW_MODULE_OTHER_BUILD, module,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::last_write_time(
        module, std::filesystem::last_write_time(module) + std::chrono::seconds(5));
    view.camera_loop(stop);
    EXPECT_EQ(loaded_times(), 2);
    EXPECT_FALSE(view.loaded());
}

TEST_F(ViewModuleTest, TheModuleIsLoadedAtTheFirstOpeningOnlyAndThenServesBoth) {
    LogCapture log;
    LazyCameraView view(*monitor, FAKE_VIEW_MODULE);
    EXPECT_FALSE(view.loaded());
    EXPECT_EQ(view.measure().x, 9999.0);  // before any opening: nothing was loaded
    EXPECT_FALSE(view.loaded());

    for (int opening = 1; opening <= 3; ++opening) {
        Event stop;
        view.camera_loop(stop);
        EXPECT_TRUE(stop.is_set()) << "the module's loop did not run";
        const MarkOffset answer = view.measure();
        EXPECT_EQ(answer.x, 12.5);
        EXPECT_EQ(answer.y, opening);
    }
    EXPECT_TRUE(view.loaded());
    EXPECT_EQ(log.matching("[PREVIEW] Módulo de la vista de cámara cargado: ").size(), 1u);
    EXPECT_FALSE(log.contains("FALLO")) << log.text();
}

// install_lazy_camera_view plugs the view into the monitor: its measurement is
// 9999 until the camera loop loads the module.
TEST_F(ViewModuleTest, TheMonitorMeasuresThroughTheLazyView) {
    install_lazy_camera_view(*monitor, FAKE_VIEW_MODULE);
    EXPECT_EQ(monitor->_detectar_1_circulo_en_ultimo_frame().x, 9999.0);
    monitor->maybe_open_camera();
    ASSERT_TRUE(testing::wait_until([&] { return !monitor->camera_running(); }, 5.0));
    EXPECT_EQ(monitor->_detectar_1_circulo_en_ultimo_frame().x, 12.5);
}

}  // namespace
}  // namespace camaralumo
