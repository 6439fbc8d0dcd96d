// The platform facilities of the runtime shell, on this system's implementation.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "camera/platform/environment.h"
#include "camera/platform/error_box.h"
#include "camera/platform/folders.h"
#include "camera/platform/hidden_command.h"
#include "camera/platform/lifecycle_events.h"
#include "camera/platform/named_lock.h"
#include "camera/platform/process_launch.h"
#include "camera/platform/process_list.h"
#include "camera/platform/single_instance.h"
#include "runtime/event.h"
#include "runtime/runtime_lifecycle.h"
#include "tests/runtime/runtime_test_support.h"
#include "tests/support/drop_privileges.h"
#include "tests/support/polling.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace camaralumo {
namespace {

using platform::image_name_matches;
using testing::TempDir;

double wall_now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// ---- process list ------------------------------------------------------------

TEST(ProcessList, FindsAProcessByItsImageNameWithFolderAndAge) {
    TempDir dir;
    const auto exe = dir / "CncServer";
    std::filesystem::copy_file(IDLE_HELPER_EXE, exe);
    const double before = wall_now();
    platform::LaunchedProcess host({exe.string(), "20"});

    bool seen = false;
    for (const auto& p : platform::list_processes()) {
        if (p.pid != host.pid()) continue;
        seen = true;
        EXPECT_EQ(p.image_name, "CncServer");
        EXPECT_EQ(p.exe_dir, dir.path());
        ASSERT_TRUE(p.creation_time.has_value());
        // The boot time is kept in whole seconds, so the start time may read up to 1 s early.
        EXPECT_GT(*p.creation_time, before - 2.0);
        EXPECT_LT(*p.creation_time, wall_now() + 1.0);
    }
    EXPECT_TRUE(seen);
}

TEST(ProcessList, ImageNamesMatchWithoutCaseAndWithTheExeSuffixOptional) {
    // Windows compares lower-case names only; elsewhere the wanted name's
    // ".exe" is optional, as programs have none.
    struct Case {
        const char* image;
        const char* wanted;
        bool match;
        bool match_on_windows;
    };
    const Case cases[] = {
        {"CncServer", "cncserver.exe", true, false},
        {"CncServer", "CncServer.exe", true, false},
        {"cncserver.exe", "CNCSERVER.EXE", true, true},
        {"CncServer.exe", "cncserver.exe", true, true},
        {"CncServer", "cncserver", true, true},
        {"CncServer2", "cncserver.exe", false, false},
        {"CncServer.exe", "cncserver", false, false},
        {"edingcnc", "tcnci.exe", false, false},
        {"", ".exe", false, false},
    };
#ifdef _WIN32
    constexpr bool kWindows = true;
#else
    constexpr bool kWindows = false;
#endif
    for (const auto& c : cases)
        EXPECT_EQ(image_name_matches(c.image, c.wanted), kWindows ? c.match_on_windows : c.match)
            << c.image << " / " << c.wanted;
}

// ---- single instance -----------------------------------------------------------

TEST(SingleInstance, TheSecondHolderSeesAnotherInstanceUntilTheFirstLetsGo) {
    const std::string name = "CamaraLumoTest_" + std::to_string(wall_now());
    platform::SingleInstanceMutex first, second;
    EXPECT_EQ(first.acquire(name), platform::SingleInstanceMutex::Result::Held);
    EXPECT_EQ(second.acquire(name), platform::SingleInstanceMutex::Result::AlreadyExists);
    EXPECT_FALSE(second.held());
    first.release();
    EXPECT_EQ(second.acquire(name), platform::SingleInstanceMutex::Result::Held);
    std::filesystem::remove(platform::lock_file_for("Global\\" + name));
}

// ---- lifecycle events ------------------------------------------------------------

// Each test gets its own folder for the session's lock and event files.
class LifecycleTest : public ::testing::Test {
  protected:
    void SetUp() override { runtime_dir.emplace("XDG_RUNTIME_DIR", dir.path().string()); }
    void TearDown() override { runtime_dir.reset(); }
    std::filesystem::path shutdown_file() const {
        return dir / "Arvent_CamaraLumo_Runtime_Shutdown.event";
    }
    TempDir dir;
    std::optional<testing::ScopedEnv> runtime_dir;
};

TEST_F(LifecycleTest, ARequestWithoutRuntimeAnswersFalseAndCreatesNothing) {
    EXPECT_FALSE(request_runtime_shutdown());
    // Nothing was created: still no runtime to be found.
    EXPECT_FALSE(request_runtime_shutdown());
    EXPECT_EQ(testing::list_dir(dir.path()), "");
}

// Without $XDG_RUNTIME_DIR the session folder is /tmp/camaralumo-<uid>. A host
// that only asks must neither create it nor fail on one it cannot trust.
TEST(LifecycleRequest, WithoutTheSessionFolderAnswersFalseAndCreatesNothing) {
#ifdef _WIN32
    GTEST_SKIP() << "the session folder of POSIX systems; Windows names its events in the session";
#else
    if (!testing::can_drop_privileges()) GTEST_SKIP() << "needs root to act as another user";
    const std::filesystem::path folder = "/tmp/camaralumo-65534";  // the unprivileged user's
    std::filesystem::remove_all(folder);
    struct Case {
        const char* name;
        int mode;  // of a folder made beforehand; 0: none
    } cases[] = {{"missing", 0}, {"not private", 0755}, {"private but empty", 0700}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.mode != 0) {
            std::filesystem::create_directory(folder);
            ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
            ASSERT_EQ(::chmod(folder.c_str(), static_cast<mode_t>(c.mode)), 0);
        }
        const int rc = testing::run_as_unprivileged([] {
            ::unsetenv("XDG_RUNTIME_DIR");
            try {
                return request_runtime_shutdown() ? 11 : 0;
            } catch (...) {
                return 12;
            }
        });
        EXPECT_EQ(rc, 0) << "11: answered true, 12: threw";
        if (c.mode == 0) {
            EXPECT_FALSE(std::filesystem::exists(folder));
        } else {
            EXPECT_EQ(testing::list_dir(folder), "");
        }
        std::filesystem::remove_all(folder);
    }
#endif
}

TEST_F(LifecycleTest, ARequestReachesTheWaiterOfAStartedRuntime) {
    RuntimeLifecycle lifecycle;
    lifecycle.start();
    EXPECT_TRUE(platform::presence_held(PRESENCE_EVENT_NAME));
    Event stop;
    std::thread waiter([&] { lifecycle.wait_for_shutdown(stop); });
    EXPECT_FALSE(stop.wait_for(0.2));
    EXPECT_TRUE(request_runtime_shutdown());
    EXPECT_TRUE(stop.wait_for(5.0));
    waiter.join();
    lifecycle.close();
    lifecycle.close();  // a second close is harmless
    EXPECT_FALSE(platform::presence_held(PRESENCE_EVENT_NAME));
    EXPECT_FALSE(request_runtime_shutdown());
}

TEST_F(LifecycleTest, ASignalLeftByAnEarlierRunIsClearedAtStart) {
    // The earlier run is still closing, so its signalled event still exists.
    RuntimeLifecycle earlier;
    earlier.start();
    ASSERT_TRUE(request_runtime_shutdown());
    RuntimeLifecycle lifecycle;
    lifecycle.start();
#ifndef _WIN32
    EXPECT_FALSE(std::filesystem::exists(shutdown_file()));
#endif
    Event stop;
    std::thread waiter([&] { lifecycle.wait_for_shutdown(stop); });
    EXPECT_FALSE(stop.wait_for(0.3));
    lifecycle.close();  // ends the wait without a stop
    waiter.join();
    EXPECT_FALSE(stop.is_set());
}

TEST_F(LifecycleTest, WaitingBeforeStartReturnsAtOnce) {
    RuntimeLifecycle lifecycle;
    Event stop;
    lifecycle.wait_for_shutdown(stop);
    EXPECT_FALSE(stop.is_set());
}

TEST_F(LifecycleTest, StartFailsWithTheSystemErrorAndHoldsNothing) {
#ifdef _WIN32
    GTEST_SKIP() << "made with the session folder and event files of POSIX systems";
#endif
    // A regular file where the session folder should be.
    const auto not_a_folder = dir / "file";
    testing::write_file(not_a_folder, "");
    testing::set_env("XDG_RUNTIME_DIR", not_a_folder.string());
    RuntimeLifecycle lifecycle;
    EXPECT_THROW(lifecycle.start(), std::system_error);
    Event stop;
    lifecycle.wait_for_shutdown(stop);  // not started: returns at once
    EXPECT_FALSE(stop.is_set());
}

TEST_F(LifecycleTest, ALeftOverSignalThatCannotBeClearedFailsTheStart) {
#ifdef _WIN32
    GTEST_SKIP() << "made with the session folder and event files of POSIX systems";
#endif
    std::filesystem::create_directory(shutdown_file());  // cannot be unlinked as a file
    RuntimeLifecycle lifecycle;
    EXPECT_THROW(lifecycle.start(), std::system_error);
    EXPECT_FALSE(platform::presence_held(PRESENCE_EVENT_NAME));
}

// ---- hidden commands and the error box ---------------------------------------------

TEST(HiddenCommand, CapturesOutputAndExitCode) {
#ifdef _WIN32
    const std::string shell =
        platform::get_environment_variable("ComSpec").value_or("C:\\windows\\system32\\cmd.exe");
    const auto r =
        platform::run_hidden_command({shell, "/c", "echo salida & echo error 1>&2 & exit 3"});
#else
    const auto r = platform::run_hidden_command(
        {"/bin/sh", "-c", "echo salida; echo error >&2; read x; exit 3"});
#endif
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_NE(r.output.find("salida"), std::string::npos);
    EXPECT_NE(r.output.find("error"), std::string::npos);
}

// A program that leaves a process of its own running with its output is over
// when it ends: the runner does not wait for the one left behind (idle for
// longer than the case waits, until the case lets it go).
TEST(HiddenCommand, ComesBackWhenTheProgramEndsWhateverItLeftRunning) {
    TempDir dir;
    const auto keep_file = dir / "sigue";
    testing::write_file(keep_file, "");
    const std::string idle = std::filesystem::absolute(IDLE_HELPER_EXE).make_preferred().string();
#ifdef _WIN32
    const std::vector<std::string> argv = {
        platform::get_environment_variable("ComSpec").value_or("C:\\windows\\system32\\cmd.exe"),
        "/c", "start /b " + idle + " 45 " + keep_file.string() + " & echo salida"};
#else
    const std::vector<std::string> argv = {
        "/bin/sh", "-c", "'" + idle + "' 45 '" + keep_file.string() + "' & echo salida"};
#endif
    auto answer = testing::run_bounded([argv] { return platform::run_hidden_command(argv); });
    const bool came_back = testing::is_ready(answer);
    std::filesystem::remove(keep_file);  // the one left behind ends now
    ASSERT_TRUE(came_back) << "the runner waited for the process left running";
    const platform::CommandOutput r = answer.get();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.output.find("salida"), std::string::npos) << r.output;
}

// The autostart removal runs the system's task tool at every start: a tool
// that hangs must not hold the runtime's start for ever.
TEST(HiddenCommand, AProgramStillRunningAfterItsTimeIsEnded) {
    TempDir dir;
    const auto keep_file = dir / "sigue";
    testing::write_file(keep_file, "");
    const std::string idle = std::filesystem::absolute(IDLE_HELPER_EXE).make_preferred().string();
    const std::vector<std::string> argv = {idle, "45", keep_file.string()};
    auto answer =
        testing::run_bounded([argv] { return platform::run_hidden_command(argv, 1.0); }, 20.0);
    const bool came_back = testing::is_ready(answer);
    std::filesystem::remove(keep_file);
    ASSERT_TRUE(came_back) << "the runner waited past the time limit";
    const platform::CommandOutput r = answer.get();
    EXPECT_TRUE(r.timed_out);
    EXPECT_NE(r.exit_code, 0);
}

TEST(HiddenCommand, AProgramThatCannotBeStartedThrows) {
    EXPECT_THROW(platform::run_hidden_command({"/nonexistent/schtasks.exe", "/Delete"}),
                 std::system_error);
}

TEST(HiddenCommand, WindowsToolsDoNotRunHere) {
#ifdef _WIN32
    GTEST_SKIP() << "the POSIX counterpart; Windows runs the system folder's tool";
#endif
    const auto r = platform::run_windows_tool({"schtasks.exe", "/Delete", "/TN", "x", "/F"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, "");
}

TEST(ErrorBox, WritesTheErrorLineToStandardError) {
    testing::ScopedEnv hook("CAMARALUMO_ERROR_BOX_TO_STDERR", "1");  // Windows shows a box else
    ::testing::internal::CaptureStderr();
    platform::show_error_box("Uno.\n\nDos.", "Título");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[ERROR] Título: Uno.\n\nDos.\n");
}

}  // namespace
}  // namespace camaralumo
