// CNCMonitor in this process: host check, configuration reload and the
// supervisor, with the CNC link, the loops and the process list replaced.
#include "runtime/cnc_monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "camera/core/ini_configuracion.h"
#include "camera/core/ini_document.h"
#include "camera/core/logger.h"
#include "camera/core/logger_setup.h"
#include "camera/platform/system_names.h"
#include "tests/runtime/fake_cnc.h"
#include "tests/runtime/runtime_test_support.h"
#include "tests/support/temp_dir.h"

namespace camaralumo {
namespace {

using platform::ProcessInfo;
using testing::count_messages;
using testing::find_message;
using testing::TempDir;
using testing::wait_until;

double wall_now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The server's image name as the process list gives it ("CncServer.exe" on Windows).
const std::string kServerImage = platform::executable_file_name("CncServer");

ProcessInfo process(const std::string& image, std::optional<double> age_s) {
    ProcessInfo p;
    p.image_name = image;
    if (age_s) p.creation_time = wall_now() - *age_s;
    return p;
}

using FakeLink = testing::FakeCnc;

class MonitorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Cases run one after another in one process where CTest does not start
        // each on its own (the Windows build): the last case's file goes first.
        logger().set_file_sink(nullptr);
        setup_logger_basics(logger(), log_path);
        write_ini(0.05, 0.0);
    }

    void TearDown() override {
        release_loops.set();
        if (runner.joinable()) {
            monitor->stop_all.set();
            runner.join();
        }
        // Windows removes no open file: the case's folder would stay behind.
        logger().set_file_sink(nullptr);
    }

    void write_ini(double period, double warm_up, std::string_view extra_cnc = "") {
        // The shortest bridge time-out keeps the waits for a variable loop short.
        testing::write_file(ini_path, testing::runtime_ini(log_path, period, warm_up,
                                                           "bridge_timeout_s = 1.0\n", extra_cnc));
    }

    // The monitor gets a fake CNC link; the settings it was built from are kept.
    CNCMonitor& make_monitor() {
        monitor = std::make_unique<CNCMonitor>(ini_path, [this](const CncLinkSettings& settings) {
            link_settings = settings;
            auto owned = std::make_unique<FakeLink>();
            link = owned.get();
            return owned;
        });
        monitor->set_process_lister([this] {
            std::lock_guard lock(mutex);
            if (listing_fails) throw std::runtime_error("sin acceso a procesos");
            return processes;
        });
        return *monitor;
    }

    FakeLink& attach_link() { return *link; }

    void set_processes(std::vector<ProcessInfo> list) {
        std::lock_guard lock(mutex);
        processes = std::move(list);
    }

    void start_run() {
        runner = std::thread([this] { monitor->run(); });
    }

    void stop_run() {
        monitor->stop_all.set();
        runner.join();
    }

    std::vector<std::string> messages() const { return testing::log_messages(log_path); }
    bool logged(std::string_view text) const { return find_message(messages(), text) >= 0; }
    bool wait_logged(std::string_view text, int times = 1) const {
        return wait_until([&] { return count_messages(messages(), text) >= times; });
    }

    // Waits until the file clock can tell a new save from the previous one.
    void save_ini(const ConfigUpdates& updates) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        update_camera_config(ini_path, updates);
    }

    // A saved file is loaded at the second check that finds it as it was.
    bool reload_after_save() {
        if (monitor->_reload_camera_config_if_idle()) {
            ADD_FAILURE() << "loaded at the first check that saw the save";
            return true;
        }
        return monitor->_reload_camera_config_if_idle();
    }

    TempDir dir;
    std::filesystem::path ini_path = dir / "camera_config.ini";
    std::filesystem::path log_path = dir / "monitor.log";
    std::unique_ptr<CNCMonitor> monitor;
    FakeLink* link = nullptr;
    CncLinkSettings link_settings;
    std::thread runner;
    Event release_loops;
    std::mutex mutex;
    std::vector<ProcessInfo> processes;
    bool listing_fails = false;
};

// ---- construction ------------------------------------------------------------------

TEST_F(MonitorTest, TheMonitorResolvesTheCncIniAndNormalisesTheLinkMode) {
    const auto cnc_ini = dir / "cnc.ini";
    testing::write_file(cnc_ini, "");
    struct Case {
        const char* configured;
        const char* modo;
        const char* warning;
    };
    for (const Case c : {Case{" Connect ", "connect", nullptr},
                         Case{"Attach", "bridge32", "Modo conexion CNC 'attach' es legado"},
                         Case{"serie", "bridge32", "Modo conexion CNC no reconocido 'serie'"}}) {
        write_ini(0.05, 0.0,
                  "ini = \"" + cnc_ini.string() + "\"\nmodo_conexion = " + c.configured + "\n");
        const int warnings = c.warning ? count_messages(messages(), c.warning) : 0;
        make_monitor();
        EXPECT_EQ(monitor->modo_conexion_cnc, c.modo) << c.configured;
        EXPECT_EQ(monitor->path_cnc_ini, cnc_ini.string()) << c.configured;
        // The link is built from the same resolved values.
        EXPECT_EQ(link_settings.modo, c.modo) << c.configured;
        EXPECT_EQ(link_settings.path_cnc_ini, cnc_ini.string()) << c.configured;
        EXPECT_DOUBLE_EQ(link_settings.bridge_timeout_s, 1.0);
        if (c.warning) {
            EXPECT_EQ(count_messages(messages(), c.warning), warnings + 1);
        }
    }
    EXPECT_GE(count_messages(messages(), "CNC INI configurado: " + cnc_ini.string()), 3)
        << testing::read_file(log_path);
}

TEST_F(MonitorTest, AMonitorWithoutACncLinkIsRefused) {
    EXPECT_THROW(CNCMonitor(ini_path, [](const CncLinkSettings&) { return nullptr; }),
                 std::invalid_argument);
}

// ---- host check ----------------------------------------------------------------

TEST_F(MonitorTest, HostCheckTakesTheOldestMatchingProcess) {
    write_ini(0.05, 0.0, "nombre_servidor = MiServidor.exe\n");
    make_monitor();
    struct Case {
        const char* label;
        std::vector<ProcessInfo> list;
        bool running;
        double age;
    };
    const Case cases[] = {
        {"nothing", {}, false, 0},
        {"other programs only", {process("notepad", 50), process("CamaraLumo", 80)}, false, 0},
        {"server", {process(kServerImage, 30)}, true, 30},
        {"user interface older than the server",
         {process(kServerImage, 2), process("EdingCNC.exe", 100)},
         true,
         100},
        {"other host image", {process(platform::executable_file_name("TCNCI"), 7)}, true, 7},
        {"configured name", {process(platform::executable_file_name("MiServidor"), 12)}, true, 12},
        {"no creation time", {process(kServerImage, std::nullopt)}, false, 0},
        {"created in the future", {process(kServerImage, -30)}, false, 0},
    };
    for (const auto& c : cases) {
        set_processes(c.list);
        const auto [running, age] = monitor->_cnc_host_ejecutandose();
        EXPECT_EQ(running, c.running) << c.label;
        EXPECT_NEAR(age, c.age, 1.0) << c.label;
    }
}

TEST_F(MonitorTest, HostCheckWithoutProcessListLogsAtDebugAndSeesNoHost) {
    make_monitor();
    listing_fails = true;
    EXPECT_EQ(monitor->_cnc_host_ejecutandose(), std::make_pair(false, 0.0));
    const auto m = messages();
    const int i = find_message(m, "No se pudo comprobar procesos CNC: sin acceso a procesos");
    ASSERT_GE(i, 0);
    EXPECT_EQ(testing::log_levels(log_path)[static_cast<size_t>(i)], "DEBUG");
}

// ---- numbers from the configuration -----------------------------------------------

TEST_F(MonitorTest, ConfigRealsAreClampedAndBadValuesFallBackWithAWarning) {
    make_monitor();
    RuntimeConfig c;
    c.set("real", 0.5);
    c.set("big", 50.0);
    c.set("tiny", 0.001);
    c.set("whole", 3LL);
    c.set("text", std::string("0.3"));
    c.set("bad", std::string("rapido"));
    c.set("nan", std::numeric_limits<double>::quiet_NaN());
    struct Case {
        const char* key;
        double expected;
    };
    const Case cases[] = {{"real", 0.5}, {"big", 10.0}, {"tiny", 0.02}, {"whole", 3.0},
                          {"text", 0.3}, {"bad", 2.0},  {"nan", 2.0},   {"absent", 2.0}};
    for (const auto& k : cases) EXPECT_DOUBLE_EQ(cfg_float(c, k.key, 2.0), k.expected) << k.key;
    const auto m = messages();
    EXPECT_GE(find_message(m, "Valor inválido para bad = 'rapido'; usando default 2.000"), 0);
    EXPECT_EQ(count_messages(m, "Valor inválido para"), 2);  // bad and nan, not absent
}

// ---- reload while idle -------------------------------------------------------------

TEST_F(MonitorTest, AnUnchangedFileIsNotReloaded) {
    make_monitor();
    EXPECT_FALSE(monitor->_reload_camera_config_if_idle());
}

TEST_F(MonitorTest, ReloadRefreshesSettingsAndNamesExactlyTheChangedRestartKeys) {
    make_monitor();
    save_ini({{"Variables_Servidor", {{"y4 marca", "2799"}, {"iniciar_camara", "2100"}}},
              {"CNC_Server", {{"nombre_servidor", "Otro.exe"}, {"tiempo_min_ejecucion", "99"}}},
              {"App", {{"tiempo_check_server_activo", "0.5"}}},
              {"Captura_Marcas", {{"relacion_pixeles_mm", "7.5"}}}});
    ASSERT_TRUE(reload_after_save());

    const auto m = messages();
    EXPECT_EQ(count_messages(m,
                             "Configuracion recargada; los cambios CNC se aplicaran al reiniciar "
                             "CamaraLumo: cnc_server, v_inicio_camara, v_y4"),
              1);
    EXPECT_GE(find_message(m,
                           "Configuracion de camara recargada en vivo mientras la vista estaba "
                           "cerrada."),
              0);
    // Settings read at use take the new values; restart keys keep the old ones.
    EXPECT_DOUBLE_EQ(monitor->delay_check_server, 0.5);
    EXPECT_DOUBLE_EQ(monitor->relacion_pixeles_milimetros, 7.5);
    EXPECT_EQ(monitor->cfg.load()->text("cnc_server"), "Otro.exe");
    EXPECT_EQ(monitor->nombre_servidor, "CncServer.exe");
    EXPECT_EQ(monitor->variable_inicio_camara, 2015);
    EXPECT_EQ(monitor->v_g1_xy_vars[7], 2737);
    EXPECT_DOUBLE_EQ(monitor->tiempo_minimo_ejecucion, 0.0);
    // The loader's own rewrite does not count as another save.
    EXPECT_FALSE(monitor->_reload_camera_config_if_idle());
}

TEST_F(MonitorTest, SavingTheSameSettingsReloadsWithoutWarning) {
    make_monitor();
    save_ini({{"App", {{"tiempo_check_server_activo", "0.05"}}}});
    EXPECT_TRUE(reload_after_save());
    EXPECT_FALSE(logged("los cambios CNC se aplicaran"));
}

TEST_F(MonitorTest, ReadersKeepTheSnapshotTheyTookAcrossAReload) {
    make_monitor();
    const auto before = monitor->cfg.load();
    save_ini({{"Captura_Marcas", {{"relacion_pixeles_mm", "9.0"}}}});
    ASSERT_TRUE(reload_after_save());
    EXPECT_DOUBLE_EQ(before->real("rel_pix_mm"), 5.0);
    EXPECT_DOUBLE_EQ(monitor->cfg.load()->real("rel_pix_mm"), 9.0);
}

TEST_F(MonitorTest, NoReloadWhileTheCameraViewIsOpen) {
    make_monitor();
    monitor->set_camera_loop([](Event& stop) { stop.wait(); });
    monitor->maybe_open_camera();
    ASSERT_TRUE(monitor->camera_running());
    save_ini({{"Captura_Marcas", {{"relacion_pixeles_mm", "6.0"}}}});
    EXPECT_FALSE(monitor->_reload_camera_config_if_idle());
    EXPECT_DOUBLE_EQ(monitor->relacion_pixeles_milimetros, 5.0);

    monitor->confirmar_camera_cerrada();
    EXPECT_FALSE(monitor->camera_running());
    EXPECT_TRUE(reload_after_save());
    EXPECT_DOUBLE_EQ(monitor->relacion_pixeles_milimetros, 6.0);
}

TEST_F(MonitorTest, AnUnparsableFileFailsTheReloadAndIsLeftAsItIs) {
    make_monitor();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    testing::write_file(ini_path, "esto no es un INI\n");
    EXPECT_FALSE(monitor->_reload_camera_config_if_idle()) << "not read at the first check";
    EXPECT_THROW(monitor->_reload_camera_config_if_idle(), IniParseError);
    EXPECT_EQ(testing::read_file(ini_path), "esto no es un INI\n");
    EXPECT_DOUBLE_EQ(monitor->delay_check_server, 0.05);
}

// An editor that writes the file in place is caught half-way: what it wrote
// so far may not parse (the runtime would stop) or may parse and be completed
// with defaults over the operator's save. Nothing is read until the file
// stays the same from one check to the next.
TEST_F(MonitorTest, AFileBeingSavedIsReadOnlyOnceItStaysTheSame) {
    make_monitor();
    const std::string whole = testing::read_file(ini_path);
    const std::string edited = [&] {
        std::string text = whole;
        const std::string from = "relacion_pixeles_mm = 5.0";
        text.replace(text.find(from), from.size(), "relacion_pixeles_mm = 8.0");
        return text;
    }();
    for (const std::size_t cut : {edited.find("[Logging]") + 4, edited.size() / 2}) {
        SCOPED_TRACE(cut);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        testing::write_file(ini_path, edited.substr(0, cut));
        EXPECT_FALSE(monitor->_reload_camera_config_if_idle());
        EXPECT_EQ(testing::read_file(ini_path), edited.substr(0, cut)) << "nothing written back";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        testing::write_file(ini_path, edited);  // the editor finishes
        EXPECT_FALSE(monitor->_reload_camera_config_if_idle());
        ASSERT_TRUE(monitor->_reload_camera_config_if_idle());
        EXPECT_DOUBLE_EQ(monitor->relacion_pixeles_milimetros, 8.0);
        EXPECT_EQ(testing::read_file(ini_path), edited);
        testing::write_file(ini_path, whole);
        ASSERT_TRUE(reload_after_save());
    }
}

// A file that cannot be read (here: a symbolic link put in its place, which
// the loader refuses) does not stop the runtime; it is tried again at every
// check, with one warning, and read once a file is back.
TEST_F(MonitorTest, AFileThatCannotBeReadIsTriedAgainAtTheNextCheck) {
    make_monitor();
    const std::string whole = testing::read_file(ini_path);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    testing::write_file(dir / "otro.ini", whole);
    std::filesystem::remove(ini_path);
    std::error_code ec;
    std::filesystem::create_symlink(dir / "otro.ini", ini_path, ec);
    if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
    for (int i = 0; i < 3; ++i) {
        EXPECT_NO_THROW(EXPECT_FALSE(monitor->_reload_camera_config_if_idle()));
    }
    EXPECT_EQ(count_messages(messages(), "[CONFIG] Recarga aplazada al siguiente ciclo: "), 1);
    std::filesystem::remove(ini_path);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    testing::write_file(ini_path, whole);
    EXPECT_TRUE(reload_after_save());
}

TEST_F(MonitorTest, AMissingFileIsNotReloaded) {
    make_monitor();
    std::filesystem::remove(ini_path);
    EXPECT_EQ(monitor->_camera_config_mtime_ns(), 0);
    EXPECT_FALSE(monitor->_reload_camera_config_if_idle());
}

// ---- camera view thread --------------------------------------------------------------

TEST_F(MonitorTest, ACameraThreadThatDoesNotEndIsWaitedForAgainLater) {
    make_monitor();
    monitor->set_camera_loop([this](Event&) { release_loops.wait(); });
    monitor->maybe_open_camera();
    monitor->confirmar_camera_cerrada();  // waits 2 s, then gives up
    EXPECT_TRUE(monitor->camera_running());
    EXPECT_TRUE(logged("Cierre de cámara todavía en curso (no bloqueo)."));
    monitor->maybe_open_camera();  // the old thread still runs: no second one
    EXPECT_EQ(count_messages(messages(), "📷 Cámara abierta en hilo."), 1);
    release_loops.set();
    monitor->confirmar_camera_cerrada();
    EXPECT_FALSE(monitor->camera_running());
}

// ---- supervisor ------------------------------------------------------------------------

TEST_F(MonitorTest, ConnectsToAWarmHostAndLetsGoWhenItEnds) {
    make_monitor();
    attach_link();
    std::atomic<int> loops{0};
    monitor->set_variable_loop([&](Event& stop) {
        ++loops;
        monitor->maybe_open_camera();
        stop.wait();
    });
    monitor->set_camera_loop([](Event& stop) { stop.wait(); });
    start_run();
    ASSERT_TRUE(wait_logged("CncServer.exe no está ejecutándose.", 2));
    EXPECT_EQ(link->connects, 0);

    set_processes({process(kServerImage, 5)});
    ASSERT_TRUE(wait_logged("Hilo de lectura de variable iniciado."));
    ASSERT_TRUE(wait_logged("CncServer.exe lleva 5 s en ejecución.", 3));
    EXPECT_EQ(link->connects, 1);
    EXPECT_TRUE(monitor->servidor_conectado);
    ASSERT_TRUE(wait_until([&] { return monitor->camera_running(); }));

    set_processes({});
    ASSERT_TRUE(wait_until([&] { return !monitor->servidor_conectado; }));
    ASSERT_TRUE(wait_until([&] { return !monitor->camera_running(); }));
    EXPECT_EQ(link->disconnects, 1);
    EXPECT_TRUE(logged("Parando hilo de lectura de variables..."));
    EXPECT_TRUE(logged("Solicitando cierre del hilo de la cámara..."));
    EXPECT_FALSE(monitor->variable_loop_running());

    stop_run();
    EXPECT_EQ(loops, 1);
    EXPECT_EQ(link->bridge_stops, 1);
    EXPECT_EQ(link->disconnects, 1);  // the link was already down
    EXPECT_EQ(messages().back(), "✅ Salida limpia.");
}

TEST_F(MonitorTest, AYoungHostIsLeftToWarmUp) {
    write_ini(0.05, 10.0);
    make_monitor();
    attach_link();
    set_processes({process(kServerImage, 3.5)});
    start_run();
    ASSERT_TRUE(wait_logged("Warmup CncServer.exe: 3s < 10s", 3));
    stop_run();
    EXPECT_EQ(link->connects, 0);
    EXPECT_FALSE(logged("lleva"));
}

TEST_F(MonitorTest, AFailedConnectionIsTriedAgainAtEveryTick) {
    make_monitor();
    attach_link().connect_result = false;
    std::atomic<int> loops{0};
    monitor->set_variable_loop([&](Event& stop) {
        ++loops;
        stop.wait();
    });
    set_processes({process(kServerImage, 5)});
    start_run();
    ASSERT_TRUE(wait_until([&] { return link->connects >= 3; }));
    stop_run();
    EXPECT_EQ(loops, 0);
    EXPECT_FALSE(logged("Hilo de lectura de variable iniciado."));
}

TEST_F(MonitorTest, ALinkFoundDownByTheVariableLoopIsReconnectedWithAFreshLoop) {
    make_monitor();
    attach_link();
    std::atomic<int> loops{0};
    monitor->set_variable_loop([&](Event& stop) {
        if (++loops == 1) monitor->servidor_conectado = false;  // the link check failed
        stop.wait();
    });
    set_processes({process(kServerImage, 5)});
    start_run();
    ASSERT_TRUE(wait_until([&] { return loops >= 2; }));
    EXPECT_GE(link->connects, 2);
    EXPECT_GE(count_messages(messages(), "Parando hilo de lectura de variables..."), 1);
    EXPECT_EQ(link->disconnects, 0);  // the host never went away
    stop_run();
    EXPECT_EQ(link->disconnects, 1);  // the stop lets go of the link that is up
}

TEST_F(MonitorTest, AVariableLoopThatDoesNotEndBlocksANewOneUntilItHasEnded) {
    make_monitor();
    attach_link();
    std::atomic<int> loops{0};
    monitor->set_variable_loop([&](Event&) {
        if (++loops == 1) release_loops.wait();  // ignores its stop event
    });
    set_processes({process(kServerImage, 5)});
    start_run();
    ASSERT_TRUE(wait_logged("Hilo de lectura de variable iniciado."));
    set_processes({});
    // The wait is the bridge time-out plus 0.5 s.
    ASSERT_TRUE(wait_logged("El hilo de variables aun esta cerrando."));
    set_processes({process(kServerImage, 5)});
    ASSERT_TRUE(wait_logged("CncServer.exe lleva 5 s en ejecución.", 2));
    EXPECT_EQ(loops, 1);
    release_loops.set();
    ASSERT_TRUE(wait_until([&] { return loops >= 2; }));
    stop_run();
}

TEST_F(MonitorTest, ABridgeThatCannotBeStoppedIsLoggedAndTheStopGoesOn) {
    make_monitor();
    attach_link().bridge_stop_fails = true;
    monitor->stop();
    const auto m = messages();
    EXPECT_GE(find_message(m, "No se pudo cerrar puente CNC x86: puente colgado"), 0);
    EXPECT_EQ(m.back(), "✅ Salida limpia.");
}

TEST_F(MonitorTest, AFailureInATickEndsTheLoopThroughTheStopSequence) {
    make_monitor();
    attach_link();
    start_run();
    ASSERT_TRUE(wait_logged("no está ejecutándose.", 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    testing::write_file(ini_path, "[App\n");
    runner.join();  // run() returns by itself
    const auto m = messages();
    const int error = find_message(m, "Error en run: ");
    ASSERT_GE(error, 0);
    EXPECT_NE(m[static_cast<size_t>(error)].find("camera_config.ini"), std::string::npos);
    EXPECT_EQ(m.back(), "✅ Salida limpia.");
    EXPECT_EQ(link->bridge_stops, 1);
}

}  // namespace
}  // namespace camaralumo
