// Which cnc.ini the link uses: running processes before installations, the
// newest of each, the configured file, the older default and the fall-backs.
#include "runtime/cnc/cnc_ini_resolver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "camera/platform/system_names.h"
#include "tests/cnc/cnc_test_support.h"
#include "tests/support/working_dir.h"

namespace camaralumo::testing {
namespace {

using platform::ProcessInfo;

// A process image name as the process list gives it here ("CncServer.exe" on Windows).
std::string image(std::string_view stem) {
    return platform::executable_file_name(stem);
}

class CncIniResolverTest : public ::testing::Test {
  protected:
    // An installation under the search root whose cnc.ini was modified `age_s` ago.
    std::string install(const std::string& name, int age_s) {
        const auto ini = root / name / "config" / "cnc.ini";
        std::filesystem::create_directories(ini.parent_path());
        write_file(ini, "[cnc]\n");
        std::filesystem::last_write_time(
            ini, std::filesystem::file_time_type::clock::now() - std::chrono::seconds(age_s));
        return ini.string();
    }

    // A program folder elsewhere, with config/cnc.ini beside or inside it.
    std::filesystem::path program(const std::string& name, bool ini_beside_parent = true) {
        const auto exe_dir = other / name / "bin";
        const auto ini =
            (ini_beside_parent ? exe_dir.parent_path() : exe_dir) / "config" / "cnc.ini";
        std::filesystem::create_directories(exe_dir);
        std::filesystem::create_directories(ini.parent_path());
        write_file(ini, "[cnc]\n");
        return exe_dir;
    }

    std::string resolve(std::string_view configured) {
        return _resolver_cnc_ini(configured,
                                 CncIniSearch{.list_processes =
                                                  [this] {
                                                      if (list_fails)
                                                          throw std::runtime_error("sin acceso");
                                                      return processes;
                                                  },
                                              .install_root = root.path()});
    }

    TempDir root;
    TempDir other;
    std::vector<ProcessInfo> processes;
    bool list_fails = false;
    LogCapture log;
};

TEST_F(CncIniResolverTest, ARunningProcessBeatsANewerInstallation) {
    install("EdingCNC5.3.1", 0);
    processes = {{10, image("CncServer"), program("eding"), 1000.0}};
    EXPECT_EQ(resolve("auto"), (other / "eding" / "config" / "cnc.ini").string());
    EXPECT_TRUE(log.contains("CNC INI resuelto por proceso activo: ")) << log.text();
}

TEST_F(CncIniResolverTest, TheProcessStartedLastWins) {
    processes = {{10, "cncserver.exe", program("viejo"), 1000.0},
                 {11, image("EdingCNC"), program("nuevo", false), 2000.0},
                 {12, "otro", program("ajeno"), 3000.0},
                 {13, image("CncServer"), {}, 4000.0}};  // access denied: no folder
    EXPECT_EQ(resolve(""), (other / "nuevo" / "bin" / "config" / "cnc.ini").string());
}

TEST_F(CncIniResolverTest, TheIniBesideTheProgramFolderComesBeforeTheOneInside) {
    const auto exe_dir = program("eding");
    std::filesystem::create_directories(exe_dir / "config");
    write_file(exe_dir / "config" / "cnc.ini", "");
    processes = {{10, image("CncServer"), exe_dir, 1.0}};
    EXPECT_EQ(resolve("detect"), (other / "eding" / "config" / "cnc.ini").string());
}

TEST_F(CncIniResolverTest, TheInstallationModifiedLastWins) {
    install("EdingCNC5.2", 10);
    const auto newest = install("EDINGCNC5.3.1", 1);
    install("otra-cosa", 0);
    EXPECT_EQ(resolve("AUTO"), newest);
    EXPECT_TRUE(log.contains("CNC INI resuelto por instalacion reciente: " + newest)) << log.text();
}

TEST_F(CncIniResolverTest, AnExistingConfiguredFileIsUsedAsItIs) {
    install("EdingCNC5.3.1", 0);
    const auto mine = other / "mi cnc.ini";
    write_file(mine, "");
    EXPECT_EQ(resolve("  \"" + mine.string() + "\" "), mine.string());
    EXPECT_TRUE(log.contains("CNC INI configurado: " + mine.string())) << log.text();
}

TEST_F(CncIniResolverTest, AConfiguredFolderIsNoIniFile) {
    const auto installed = install("EdingCNC5.3.1", 0);
    const auto folder = other / "cnc.ini";
    std::filesystem::create_directory(folder);
    EXPECT_EQ(resolve(folder.string()), installed);
    EXPECT_FALSE(log.contains("CNC INI configurado")) << log.text();
    // An installation whose config/cnc.ini is a folder is no candidate either.
    std::filesystem::remove_all(root / "EdingCNC5.3.1");
    std::filesystem::create_directories(root / "EdingCNC5.4" / "config" / "cnc.ini");
    EXPECT_EQ(resolve("auto"), std::string(kFallbackCncIni));
}

TEST_F(CncIniResolverTest, TheOlderDefaultIsPassedOverForADetectedOne) {
    // Here the older default's texts name files below the working folder.
    ScopedWorkingDir in_other(other.path());
    const std::string spellings[] = {std::string(kOldDefaultCncIni),
                                     "c:/edingcnc5.3/BIN/./cnc.ini"};
    for (const auto& configured : spellings) {
        SCOPED_TRACE(configured);
        std::filesystem::create_directories((other / configured).parent_path());
        write_file(other / configured, "");
        const auto installed = install("EdingCNC5.3.1", 0);
        EXPECT_EQ(resolve(configured), installed);
        EXPECT_TRUE(log.contains("CNC INI apunta al default antiguo (" + configured +
                                 "); se buscara el EdingCNC activo/reciente."))
            << log.text();
        std::filesystem::remove_all(root / "EdingCNC5.3.1");
        EXPECT_EQ(resolve(configured), configured);
        EXPECT_TRUE(
            log.contains("No se detecto cnc.ini activo; se usara el configurado: " + configured));
    }
}

TEST_F(CncIniResolverTest, NothingDetectedLeavesTheConfiguredTextOrTheFallback) {
    EXPECT_EQ(resolve("/no/existe/cnc.ini"), "/no/existe/cnc.ini");
    EXPECT_TRUE(
        log.contains("No se detecto cnc.ini activo; se usara el configurado: /no/existe/cnc.ini"));
    EXPECT_EQ(resolve("auto"), std::string(kFallbackCncIni));
    EXPECT_TRUE(
        log.contains("WARNING  | CNCMonitor | No se detecto cnc.ini activo; se usara fallback: "
                     "C:\\EdingCNC5.3.1\\config\\cnc.ini"))
        << log.text();
}

TEST_F(CncIniResolverTest, SearchFailuresAreDebugLinesAndTheOtherSourceStillCounts) {
    list_fails = true;
    const auto installed = install("edingcnc", 0);
    EXPECT_EQ(resolve("auto"), installed);
    EXPECT_TRUE(log.contains(
        "DEBUG    | CNCMonitor | No se pudo inspeccionar procesos EdingCNC: sin acceso"));

    list_fails = false;
    processes = {{10, image("CncServer"), program("eding"), 1.0}};
    std::filesystem::remove_all(root.path());
    EXPECT_EQ(resolve("auto"), (other / "eding" / "config" / "cnc.ini").string());
    EXPECT_TRUE(log.contains("No se pudo buscar cnc.ini en C:\\EdingCNC*: ")) << log.text();
}

}  // namespace
}  // namespace camaralumo::testing
