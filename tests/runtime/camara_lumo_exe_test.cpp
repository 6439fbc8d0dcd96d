// The CamaraLumo program itself, started as a child process: single instance,
// command line, enabled switch, host shutdown, host check, reload and stop.
// Each test runs a copy of the program in a folder of its own, which is also
// its session folder (XDG_RUNTIME_DIR) and local data folder.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "camera/core/ini_configuracion.h"
#include "camera/platform/lifecycle_events.h"
#include "camera/platform/process_launch.h"
#include "camera/platform/system_info.h"
#include "camera/platform/system_names.h"
#include "runtime/runtime_lifecycle.h"
#include "tests/runtime/runtime_test_support.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace camaralumo {
namespace {

// The library where a test wants it: a link, or a copy on Windows, where links
// need rights that tests do not have.
void place_library(const std::filesystem::path& library, const std::filesystem::path& where) {
#ifdef _WIN32
    std::filesystem::copy_file(library, where);
#else
    std::filesystem::create_symlink(library, where);
#endif
}

using platform::LaunchedProcess;
using testing::count_messages;
using testing::find_message;
using testing::TempDir;
using testing::wait_until;

constexpr const char* kPresenceFile = "Arvent_CamaraLumo_Runtime_Present.lock";
constexpr const char* kShutdownFile = "Arvent_CamaraLumo_Runtime_Shutdown.event";
const std::string kApiLibrary = std::filesystem::path(CNCSIM_API_LIB).filename().string();

class CamaraLumoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::copy_file(CAMARALUMO_EXE, exe);
        // The CNC API library beside the program, as installed.
        place_library(CNCSIM_API_LIB, dir / kApiLibrary);
        write_ini(0.05, 0.0);
    }

    void write_ini(double period, double warm_up, std::string_view extra_app = "") {
        testing::write_file(ini, testing::runtime_ini(log, period, warm_up, extra_app));
    }

    std::vector<std::pair<std::string, std::string>> environment() const {
        // The box hook: Windows writes the box's line to standard error instead.
        return {{"XDG_RUNTIME_DIR", session.string()},
                {"LOCALAPPDATA", dir.path().string()},
                {"CAMARALUMO_ERROR_BOX_TO_STDERR", "1"}};
    }

    std::unique_ptr<LaunchedProcess> start(const std::vector<std::string>& args = {},
                                           const std::string& stream_name = "first",
                                           const std::filesystem::path& program = {},
                                           const std::filesystem::path& working_dir = {}) {
        std::vector<std::string> argv{program.empty() ? exe.string() : program.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        platform::LaunchOptions options;
        options.environment = environment();
        options.stdout_file = dir / (stream_name + ".out");
        options.stderr_file = dir / (stream_name + ".err");
        options.working_directory = working_dir;
        return std::make_unique<LaunchedProcess>(argv, options);
    }

    // Starts the runtime and waits until its supervisor runs.
    std::unique_ptr<LaunchedProcess> start_running() {
        auto runtime = start();
        const bool running = wait_logged("Iniciando monitor de proceso y conexión CNC...");
        EXPECT_TRUE(running) << ended_early(*runtime);
        return runtime;
    }

    // Why a runtime that should run did not: the single-instance lock is
    // machine-wide, so a CamaraLumo started elsewhere on this machine ends it with 9.
    static std::string ended_early(LaunchedProcess& runtime) {
        const std::optional<int> code = runtime.wait_for(0.0);
        if (code == 9)
            return "exit code 9: another CamaraLumo on this machine holds the single-instance "
                   "lock; run one suite at a time";
        return code ? "exit code " + std::to_string(*code) : "still running";
    }

    // The last log message; empty (and a failure) when nothing was logged.
    std::string last_message() const {
        const auto m = messages();
        EXPECT_FALSE(m.empty()) << "nothing was logged";
        return m.empty() ? std::string() : m.back();
    }

    bool host_stop() {
        LaunchedProcess client({HOST_CLIENT_EXE, "stop"},
                               {environment(), dir / "host.out", dir / "host.err"});
        return client.wait_for(10.0) == 0;
    }

    std::vector<std::string> messages() const { return testing::log_messages(log); }
    bool wait_logged(std::string_view text, int times = 1, double seconds = 5.0) const {
        return wait_until([&] { return count_messages(messages(), text) >= times; }, seconds);
    }
    // Whether a runtime shows its presence: the session's presence file here,
    // the named event on Windows.
    bool runtime_present() const {
#ifdef _WIN32
        return platform::presence_held(PRESENCE_EVENT_NAME);
#else
        return std::filesystem::exists(session / kPresenceFile);
#endif
    }

    // A captured output stream, with Windows' text-mode CR LF read as LF.
    std::string stream(const std::string& name) const {
        std::string text = testing::read_file(dir / name);
        std::erase(text, '\r');
        return text;
    }

    TempDir dir;
    std::filesystem::path session = dir.path();
    std::filesystem::path exe = dir / platform::executable_file_name("CamaraLumo");
    std::filesystem::path ini = dir / "camera_config.ini";
    std::filesystem::path log = dir / "monitor.log";
};

TEST_F(CamaraLumoTest, ASecondStartEndsWithCode9AndLeavesTheFirstRunning) {
    auto first = start_running();
    // Also when the second start names another configuration.
    const auto other_ini = dir / "otra.ini";
    for (const auto& args : {std::vector<std::string>{}, {"--config", other_ini.string()}}) {
        auto second = start(args, "second");
        EXPECT_EQ(second->wait_for(10.0), 9);
        EXPECT_EQ(stream("second.err"),
                  "[ERROR] Arvent - Cámara Lumo: La aplicación ya se está ejecutando.\n\n"
                  "Cierra la instancia anterior antes de abrir otra.\n");
    }
    EXPECT_FALSE(std::filesystem::exists(other_ini));
    EXPECT_EQ(count_messages(messages(), "user="), 1);  // the second starts logged nothing
    EXPECT_EQ(first->wait_for(0.3), std::nullopt);
    EXPECT_TRUE(host_stop());
    EXPECT_EQ(first->wait_for(10.0), 0);
}

// The CNC API library is looked for beside the program, never in the working
// folder, before anything else happens, even before the single-instance check.
TEST_F(CamaraLumoTest, TheCncApiLibraryIsLoadedFirstFromTheProgramNeverTheWorkingFolder) {
    auto first = start_running();  // holds the single-instance lock meanwhile
    const auto bare = dir / "bare";
    const auto other = dir / "other";
    for (const auto& folder : {bare, other}) {
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(CAMARALUMO_EXE,
                                   folder / platform::executable_file_name("CamaraLumo"));
    }
    place_library(CNCSIM_API_LIB_INCOMPLETE, other / kApiLibrary);
    struct Case {
        const char* label;
        std::filesystem::path program, working_dir;
        int exit_code;
        std::string in_stream;
    };
#ifdef _WIN32
    const std::string kFixedLibraryLines = "C:\\EdingCNC5.3\\cncapi64.dll\n";  // the installation's
#else
    const std::string kFixedLibraryLines;
#endif
    const std::vector<Case> cases = {
        {"program folder before working folder", exe, bare, 9,
         "[cncfuncs] usando DLL: " + (dir / kApiLibrary).string() + "\n"},
        // A library planted in the working folder would run inside the runtime.
        {"only in the working folder", bare / platform::executable_file_name("CamaraLumo"),
         dir.path(), 1,
         "[ERROR] Arvent - Cámara Lumo: No se pudo iniciar CamaraLumo.\n\n"
         "No se pudo cargar cncapi64.dll. Probé:\n" +
             (bare / kApiLibrary).string() + "\n" + kFixedLibraryLines + "Último error: "},
        {"nowhere", bare / platform::executable_file_name("CamaraLumo"), bare, 1,
         "[ERROR] Arvent - Cámara Lumo: No se pudo iniciar CamaraLumo.\n\n"
         "No se pudo cargar cncapi64.dll. Probé:\n" +
             (bare / kApiLibrary).string() + "\n" + kFixedLibraryLines + "Último error: "},
        {"a function missing", other / platform::executable_file_name("CamaraLumo"), bare, 1,
         "CncGetGUICommand"},
    };
    for (const auto& c : cases) {
        auto runtime = start({}, "second", c.program, c.working_dir);
        EXPECT_EQ(runtime->wait_for(10.0), c.exit_code) << c.label;
        const std::string streams = stream("second.out") + stream("second.err");
        EXPECT_NE(streams.find(c.in_stream), std::string::npos) << c.label << ": " << streams;
    }
    EXPECT_EQ(count_messages(messages(), "user="), 1);  // none of them logged anything
    ASSERT_TRUE(host_stop());
    EXPECT_EQ(first->wait_for(10.0), 0);
}

TEST_F(CamaraLumoTest, TheFirstLinesNameUserFoldersSessionAndMachine) {
    const std::filesystem::path cwd = dir / "trabajo";
    std::filesystem::create_directory(cwd);
    testing::set_env("SESSIONNAME", std::nullopt);  // the second run has none
    const std::string sessions[] = {"Console", ""};
    for (const std::string& session_name : sessions) {
        SCOPED_TRACE("SESSIONNAME=" + session_name);
        std::filesystem::remove(log);
        platform::LaunchOptions options;
        options.environment = environment();
        if (!session_name.empty()) options.environment.emplace_back("SESSIONNAME", session_name);
        options.stdout_file = dir / "first.out";
        options.stderr_file = dir / "first.err";
        options.working_directory = cwd;
        LaunchedProcess runtime({exe.string()}, options);
        EXPECT_TRUE(wait_logged("Iniciando monitor de proceso y conexión CNC..."))
            << ended_early(runtime);
        const auto m = messages();
        const int first = find_message(m, "user=");
        ASSERT_GE(first, 0);
        ASSERT_GE(m.size(), static_cast<size_t>(first) + 3);
        EXPECT_EQ(m[first], "user=" + platform::login_name() + " cwd=" + cwd.string() +
                                " exe=" + exe.string());
        EXPECT_EQ(m[first + 1], "SESSIONNAME=" + session_name);
        EXPECT_EQ(m[first + 2], "Machine=" + platform::machine_name());
        EXPECT_FALSE(platform::machine_name().empty());
        ASSERT_TRUE(host_stop());
        EXPECT_EQ(runtime.wait_for(10.0), 0);
    }
}

TEST_F(CamaraLumoTest, BadArgumentsEndWithCode2BeforeAnythingIsWritten) {
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"}, {"--config"}, {"positional"}, {"--config", "a.ini", "--verbose"}};
    std::filesystem::remove(ini);
    for (const auto& args : cases) {
        auto runtime = start(args);
        EXPECT_EQ(runtime->wait_for(10.0), 2) << args.front();
        EXPECT_NE(stream("first.err"), "") << args.front();
    }
    EXPECT_FALSE(std::filesystem::exists(ini));
    EXPECT_FALSE(std::filesystem::exists(log));
}

TEST_F(CamaraLumoTest, DisabledRuntimeEndsWithCode0WithoutPresence) {
    write_ini(0.05, 0.0, "enabled = false\n");
    auto runtime = start();
    EXPECT_EQ(runtime->wait_for(10.0), 0);
    EXPECT_EQ(last_message(), "Cámara Lumo deshabilitada; el Runtime no se inicia.");
    EXPECT_EQ(find_message(messages(), "Iniciando monitor"), -1);
    EXPECT_FALSE(runtime_present());
}

TEST_F(CamaraLumoTest, TheHostStopsTheRuntimeWithoutWaitingForTheNextTick) {
    write_ini(10.0, 0.0);  // a supervisor period far longer than the wait below
    auto runtime = start_running();
    EXPECT_TRUE(runtime_present());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // first tick done, now waiting
    ASSERT_TRUE(host_stop());
    EXPECT_EQ(runtime->wait_for(3.0), 0);
    EXPECT_EQ(last_message(), "✅ Salida limpia.");
    EXPECT_FALSE(host_stop());  // nobody runs any more
}

TEST_F(CamaraLumoTest, AShutdownSignalLeftByAnEarlierRunDoesNotStopANewOne) {
#ifdef _WIN32
    // An earlier run still closing holds its signalled events.
    RuntimeLifecycle earlier;
    earlier.start();
    ASSERT_TRUE(request_runtime_shutdown());
#else
    testing::write_file(session / kShutdownFile, "");
#endif
    auto runtime = start_running();
    ASSERT_TRUE(wait_logged("no está ejecutándose.", 5));  // several ticks later
    EXPECT_EQ(runtime->wait_for(0.0), std::nullopt);
#ifndef _WIN32
    EXPECT_FALSE(std::filesystem::exists(session / kShutdownFile));
#endif
    ASSERT_TRUE(host_stop());
    EXPECT_EQ(runtime->wait_for(5.0), 0);
}

TEST_F(CamaraLumoTest, TheHostCheckFindsTheServerAndWaitsForItsWarmUp) {
    write_ini(0.1, 2.0);
    auto runtime = start_running();
    const auto server_exe = dir / platform::executable_file_name("CncServer");
    std::filesystem::copy_file(IDLE_HELPER_EXE, server_exe);
    const int before = static_cast<int>(messages().size());
    auto server =
        std::make_unique<LaunchedProcess>(std::vector<std::string>{server_exe.string(), "30"});

    ASSERT_TRUE(wait_logged("CncServer.exe lleva ", 1, 6.0));
    auto m = messages();
    const int warm = find_message(m, "Warmup CncServer.exe: ", before);
    const int ready = find_message(m, "CncServer.exe lleva ", before);
    ASSERT_GE(warm, 0);
    EXPECT_LT(warm, ready);
    EXPECT_NE(m[static_cast<size_t>(warm)].find("s < 2s"), std::string::npos);
    EXPECT_EQ(find_message(m, "CncServer.exe lleva 0 s", before), -1);
    EXPECT_EQ(find_message(m, "CncServer.exe lleva 1 s", before), -1);

    server.reset();  // the host ends
    const int count = count_messages(messages(), "CncServer.exe no está ejecutándose.");
    ASSERT_TRUE(wait_logged("CncServer.exe no está ejecutándose.", count + 1));
    ASSERT_TRUE(host_stop());
    EXPECT_EQ(runtime->wait_for(5.0), 0);
}

TEST_F(CamaraLumoTest, SavingTheIniWhileIdleReloadsAndNamesTheRestartKeys) {
    auto runtime = start_running();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    update_camera_config(ini, {{"CNC_Server", {{"ini", "/opt/edingcnc/config/cnc.ini"}}},
                               {"Variables_Servidor", {{"x1 marca", "2800"}}},
                               {"Captura_Marcas", {{"relacion_pixeles_mm", "7.5"}}}});
    ASSERT_TRUE(wait_logged("Configuracion de camara recargada en vivo"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    update_camera_config(ini, {{"Captura_Marcas", {{"relacion_pixeles_mm", "7.5"}}}});
    ASSERT_TRUE(wait_logged("Configuracion de camara recargada en vivo", 2));
    ASSERT_TRUE(host_stop());
    EXPECT_EQ(runtime->wait_for(5.0), 0);

    const auto m = messages();
    EXPECT_EQ(count_messages(m,
                             "Configuracion recargada; los cambios CNC se aplicaran al "
                             "reiniciar CamaraLumo: cnc_ini, v_x1"),
              1);
    EXPECT_EQ(count_messages(m, "los cambios CNC se aplicaran"), 1);
}

TEST_F(CamaraLumoTest, AnIniMadeUnparsableWhileRunningEndsTheRuntimeInOrder) {
    auto runtime = start_running();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    testing::write_file(ini, "[App]\nenabled\n");
    EXPECT_EQ(runtime->wait_for(5.0), 0);
    EXPECT_GE(find_message(messages(), "Error en run: "), 0);
    EXPECT_EQ(last_message(), "✅ Salida limpia.");
    EXPECT_EQ(testing::read_file(ini), "[App]\nenabled\n");  // left for the operator to mend
}

TEST_F(CamaraLumoTest, AStartThatFailsShowsTheErrorAndEndsWithCode0) {
    struct Case {
        const char* label;
        bool break_ini;
        bool break_session;
    };
    for (const Case c :
         {Case{"unparsable INI", true, false}, Case{"no session folder", false, true}}) {
#ifdef _WIN32
        if (c.break_session) continue;  // the session folder holds the events on POSIX only
#endif
        if (c.break_ini)
            testing::write_file(ini, "[App\n");
        else
            write_ini(0.05, 0.0);
        session = c.break_session ? dir / "not-a-folder" : dir.path();
        if (c.break_session) testing::write_file(session, "");
        auto runtime = start();
        EXPECT_EQ(runtime->wait_for(10.0), 0) << c.label;
        EXPECT_NE(stream("first.err")
                      .find("\n[ERROR] Arvent - Cámara Lumo: No se pudo iniciar "
                            "CamaraLumo.\n\n"),
                  std::string::npos)
            << c.label;
        EXPECT_GE(find_message(messages(), "Fallo no recuperable al iniciar CamaraLumo: "), 0)
            << c.label;
        if (c.break_ini) {
            EXPECT_EQ(testing::read_file(ini), "[App\n");  // nothing lost
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir / kPresenceFile));
}

TEST_F(CamaraLumoTest, AConsoleInterruptStopsTheRuntimeInOrder) {
#ifdef _WIN32
    GTEST_SKIP() << "CamaraLumo.exe is a window program without a console, which a console "
                    "interrupt (GenerateConsoleCtrlEvent) cannot reach";
#endif
    auto runtime = start_running();
    runtime->interrupt();
    EXPECT_EQ(runtime->wait_for(5.0), 0);
    const auto m = messages();
    ASSERT_GE(m.size(), 2u);
    EXPECT_EQ(m[m.size() - 2], "✅ Salida limpia.");
    EXPECT_EQ(m.back(), "Cierre solicitado por teclado.");
}

}  // namespace
}  // namespace camaralumo
