#include "runtime/job/job_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "runtime/job/loaded_job_path.h"
#include "tests/support/log_capture.h"

namespace camaralumo::job {
namespace {

using testing::LogCapture;

struct PathCase {
    std::string in;
    std::string out;
};

TEST(JobPaths, WindowsNormalisation) {
    const PathCase cases[] = {
        {R"(  "C:/Jobs//a/./b/../x.nc"  )", R"(C:\Jobs\a\x.nc)"},
        {R"(\\server\share\jobs\..\x.tap)", R"(\\server\share\x.tap)"},
        {"//server/share/jobs/x.tap", R"(\\server\share\jobs\x.tap)"},
        {R"(C:\..\a.nc)", R"(C:\a.nc)"},
        {R"(\\server\share\..\..\a.nc)", R"(\\server\share\a.nc)"},
        {R"(a\..\..\b)", R"(..\b)"},
        {R"(C:a\..\..\b)", R"(C:..\b)"},
        {R"(\a\\b\)", R"(\a\b)"},
        {"", "."},
        {"\"\"", "."},
        {"C:", "C:"},
        {R"(\\server)", R"(\\server)"},
        {R"(\\?\C:\a\.\b)", R"(\\?\C:\a\b)"},
        {R"(\\?\UNC\srv\share\a\..\b.nc)", R"(\\?\UNC\srv\share\b.nc)"},
    };
    for (const auto& c : cases) EXPECT_EQ(norm_path(c.in, PathRules::kWindows), c.out) << c.in;
}

TEST(JobPaths, WindowsLongPathForm) {
    const PathCase cases[] = {
        {R"(\\server\share\job.nc)", R"(\\?\UNC\server\share\job.nc)"},
        {R"(C:\Jobs\a.nc)", R"(\\?\C:\Jobs\a.nc)"},
        {"c:/jobs/a.nc", R"(\\?\c:\jobs\a.nc)"},
        {R"(\\?\C:\x.nc)", R"(\\?\C:\x.nc)"},
        {R"(relative\x.nc)", R"(relative\x.nc)"},
        {R"(C:relative.nc)", R"(C:relative.nc)"},
        {R"(\rooted.nc)", R"(\rooted.nc)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_fs_path_for_open(c.in, PathRules::kWindows), c.out) << c.in;
    }
}

TEST(JobPaths, PosixNormalisationAndOpenForm) {
    const PathCase cases[] = {
        {R"(  "/tmp//a/./b/../x.nc"  )", "/tmp/a/x.nc"},
        {"//srv/x.nc", "//srv/x.nc"},
        {"///a.nc", "/a.nc"},
        {"/../a.nc", "/a.nc"},
        {"a/../../b", "../b"},
        {"", "."},
        {R"(C:\Jobs\a.nc)", R"(C:\Jobs\a.nc)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(norm_path(c.in, PathRules::kPosix), c.out) << c.in;
        EXPECT_EQ(_fs_path_for_open(c.in, PathRules::kPosix), c.out) << c.in;
    }
}

TEST(JobPaths, AbsoluteFormStartsAtTheWorkingFolder) {
    const std::string cwd = std::filesystem::current_path().string();
#ifdef _WIN32
    EXPECT_EQ(absolute_job_path("sub/./x.nc"), cwd + "\\sub\\x.nc");
    // A rooted path without a drive is on the working folder's drive.
    EXPECT_EQ(absolute_job_path("/a/b/../c.nc"), cwd.substr(0, 2) + "\\a\\c.nc");
#else
    EXPECT_EQ(absolute_job_path("sub/./x.nc"), normalize_posix(cwd + "/sub/x.nc"));
    EXPECT_EQ(absolute_job_path("/a/b/../c.nc"), "/a/c.nc");
#endif
}

struct TitleCase {
    std::string title;
    std::string path;  // empty: the window gives no job
};

// The control's process in the cases below.
constexpr int kControl = 4711;

std::string from_title(const std::string& title, PathRules rules) {
    return job_path_from_windows({platform::TopLevelWindow{true, title, kControl}}, {kControl},
                                 rules);
}

TEST(LoadedJobPath, WindowsTitles) {
    const TitleCase cases[] = {
        {R"(CNC V5.3 - C:\Trabajos\pieza 1.nc (modificado))", R"(C:\Trabajos\pieza 1.nc)"},
        {R"(CNC V5.3 - C:\EdingCNC\macro.cnc - D:\job.nc)", ""},
        {R"(CNC V5.3 - C:\EdingCNC\MACRO.CNC)", ""},
        {R"(CNC V5.3 - C:\a.nc.d\job.nc)", R"(C:\a.nc)"},
        {"EDINGCNC - //server/share/jobs/x.tap", ""},  // on the network: refused
        {R"(CNC V5.3 - \\server\share\x.nc)", ""},
        {R"(CNC V5.3 - \\.\pipe\x.nc)", ""},
        {R"(CNC V5.3 - \\?\C:\jobs\x.nc)", R"(C:\jobs\x.nc)"},
        {R"(cncguiv5 c:\x.NGC)", R"(c:\x.NGC)"},
        {R"(CNC V5.3 - C:\Trabajos\pieza.GCODE)", R"(C:\Trabajos\pieza.GCODE)"},
        {R"(Eding - C:/jobs/./sub/../p.txt)", R"(C:\jobs\p.txt)"},
        {R"(Notepad - C:\x.nc)", ""},
        {R"(CNC V5.3 - C:\Trabajos\pieza.dxf)", ""},
        {"CNC V5.3 - /home/u/x.nc", ""},  // no POSIX paths under Windows rules
        {"CNC V5.3", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(from_title(c.title, PathRules::kWindows), c.path) << c.title;
}

TEST(LoadedJobPath, PosixTitles) {
    const TitleCase cases[] = {
        {"CNC V5.3 - /home/u/pieza 1.nc (modificado)", "/home/u/pieza 1.nc"},
        {"CNC V5.3 (1/2) - /srv/jobs/./j.ngc", "/srv/jobs/j.ngc"},
        {"CNC V5.3 - \"/srv/quoted.tap\"", "/srv/quoted.tap"},
        {"CNC V5.3 - /opt/EdingCNC/macro.cnc", ""},
        {R"(CNC V5.3 - C:\Trabajos\pieza.nc)", R"(C:\Trabajos\pieza.nc)"},
        {"CNC V5.3 - //server/share/x.tap", ""},
        {"CNC V5.3 - a/b.nc", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(from_title(c.title, PathRules::kPosix), c.path) << c.title;
}

TEST(LoadedJobPath, FirstQualifyingWindowOfTheControlWins) {
    using platform::TopLevelWindow;
    LogCapture log;
    const std::vector<TopLevelWindow> windows = {
        {false, R"(CNC V5.3 - C:\hidden.nc)", kControl},          // not visible
        {true, "", kControl},                                     // no title
        {true, R"(Explorer - C:\other.nc)", kControl},            // no control token
        {true, "CNC V5.3 - \xff C:\\bad.nc", kControl},           // not UTF-8: skipped
        {true, R"(CNC V5.3 - C:\EdingCNC\macro.cnc)", kControl},  // the macro file
        {true, R"(CNC V5.3 - C:\Trampa\otro.nc)", 99},            // another process
        {true, R"(CNC V5.3 - C:\Trampa\sin_dueno.nc)", 0},        // owner unknown
        {true, R"(CNC V5.3 - C:\Trabajos\uno.nc)", kControl},
        {true, R"(CNC V5.3 - C:\Trabajos\dos.nc)", kControl},
    };
    EXPECT_EQ(job_path_from_windows(windows, {kControl}, PathRules::kWindows),
              R"(C:\Trabajos\uno.nc)");
    EXPECT_EQ(log.matching("Ventana con titulo de la CNC ignorada: no es de un proceso de la CNC "
                           "(pid 99): 'CNC V5.3 - C:\\\\Trampa\\\\otro.nc'")
                  .size(),
              1u)
        << log.text();
    EXPECT_EQ(log.matching("(pid 0)").size(), 1u) << log.text();
    EXPECT_EQ(job_path_from_windows(windows, {}, PathRules::kWindows), "");
    EXPECT_EQ(job_path_from_windows({}, {kControl}, PathRules::kWindows), "");
}

TEST(LoadedJobPath, ANetworkPathOfTheControlIsRefusedWithAnError) {
    LogCapture log;
    const std::vector<platform::TopLevelWindow> windows = {
        {true, R"(CNC V5.3 - \\servidor\trabajos\x.nc)", kControl},
        {true, R"(CNC V5.3 - C:\Trabajos\uno.nc)", kControl},
    };
    EXPECT_EQ(job_path_from_windows(windows, {kControl}, PathRules::kWindows), "");
    EXPECT_TRUE(
        log.contains("❌ Ruta de trabajo en red rechazada: "
                     "'\\\\\\\\servidor\\\\trabajos\\\\x.nc'. Solo se aceptan "
                     "trabajos de un disco de este equipo."))
        << log.text();
}

TEST(LoadedJobPath, NetworkPaths) {
    for (const char* p : {R"(\\server\share\x.nc)", "//server/share/x.nc", R"(\/s/x.nc)",
                          R"(\\?\C:\x.nc)", R"(\\.\pipe\x)"})
        EXPECT_TRUE(is_network_path(p)) << p;
    for (const char* p : {R"(C:\x.nc)", "/tmp/x.nc", R"(\x.nc)", "", "/"})
        EXPECT_FALSE(is_network_path(p)) << p;
}

TEST(LoadedJobPath, TheControlsProcessesByImageName) {
    const std::vector<platform::ProcessInfo> processes = {
        {10, "CncServer.exe", {}, {}}, {11, "cncserver", {}, {}},    {12, "EdingCNC.exe", {}, {}},
        {13, "notepad.exe", {}, {}},   {0, "CncServer.exe", {}, {}}, {14, "CncServerX.exe", {}, {}},
    };
    const std::set<int> expected =
#ifdef _WIN32
        {10, 12};
#else
        {10, 11, 12};  // the ".exe" of the wanted name is optional here
#endif
    EXPECT_EQ(control_process_ids(processes, {"CncServer.exe", "edingcnc.exe", ""}), expected);
    EXPECT_TRUE(control_process_ids(processes, {}).empty());
}

}  // namespace
}  // namespace camaralumo::job
