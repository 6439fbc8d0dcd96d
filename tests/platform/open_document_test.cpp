// Opening a file with the system's default action, against a stand-in
// xdg-open: what it gets, and how its answer reaches the caller. On Windows
// ShellExecuteW goes through the file associations, which no stand-in replaces:
// there the failure of a file that is not there shows the call.
#include "camera/platform/open_document.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <system_error>

#include "tests/support/stand_in_opener.h"
#include "tests/support/temp_dir.h"

namespace camaralumo::testing {
namespace {

#ifdef _WIN32
#define SKIP_WITHOUT_XDG_OPEN() \
    GTEST_SKIP() << "drives a stand-in xdg-open; Windows opens through its file associations"
#else
#define SKIP_WITHOUT_XDG_OPEN() (void)0
#endif

TEST(OpenDocument, TheOpenerGetsTheAbsolutePathAndItsFailureCodeIsReported) {
    SKIP_WITHOUT_XDG_OPEN();
    TempDir dir;
    const auto file = dir / "-instalador con espacios.msi";  // no option, one argument
    write_file(file, "msi");
    struct Case {
        int code;
        const char* error;  // nullptr: success
    };
    for (const Case& c : {Case{0, nullptr}, Case{3, "xdg-open terminó con el código 3"},
                          Case{4, "xdg-open terminó con el código 4"}}) {
        StandInOpener opener(c.code);
        if (c.error == nullptr) {
            EXPECT_NO_THROW(platform::open_with_default_action(file));
        } else {
            try {
                platform::open_with_default_action(file);
                ADD_FAILURE() << "code " << c.code << " reported as success";
            } catch (const std::runtime_error& e) {
                EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
                EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos);
            }
        }
        EXPECT_EQ(opener.record().value_or("(not run)"), file.string() + "\n") << c.code;
    }
}

TEST(OpenDocument, ARelativePathIsMadeAbsolute) {
    SKIP_WITHOUT_XDG_OPEN();
    StandInOpener opener(0);
    platform::open_with_default_action("-x.msi");
    EXPECT_EQ(opener.record().value_or("(not run)"),
              (std::filesystem::current_path() / "-x.msi").string() + "\n");
}

TEST(OpenDocument, WithoutAnOpenerTheActionCannotStart) {
    SKIP_WITHOUT_XDG_OPEN();
    const StandInOpener none = StandInOpener::missing();
    EXPECT_THROW(platform::open_with_default_action("/tmp/x.msi"), std::system_error);
}

TEST(OpenDocument, AnOpenerStillRunningAfterItsAnswerTimeHasStartedTheProgram) {
    SKIP_WITHOUT_XDG_OPEN();
    StandInOpener opener(5, platform::kOpenAnswerSeconds + 1.5);
    const auto begin = std::chrono::steady_clock::now();
    // Waiting for its end would report its code 5 as a failure.
    EXPECT_NO_THROW(platform::open_with_default_action("/tmp/x.msi"));
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_GE(waited, platform::kOpenAnswerSeconds);
    EXPECT_TRUE(opener.record().has_value());
}

#ifdef _WIN32
TEST(OpenDocument, AFileThatIsNotThereFailsWithTheSystemsReason) {
    TempDir dir;
    const auto file = dir / "falta.msi";
    try {
        platform::open_with_default_action(file);
        ADD_FAILURE() << "a missing file was opened";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), 2) << e.what();  // ERROR_FILE_NOT_FOUND
        EXPECT_EQ(std::string(e.what()).rfind("ShellExecuteW: ", 0), 0u) << e.what();
    }
}
#endif

}  // namespace
}  // namespace camaralumo::testing
