// The start-up load of the CNC API library from the program folder, in a
// program whose folder holds the substitute library.
#include <gtest/gtest.h>

#include "camera/core/app_paths.h"
#include "camera/platform/system_names.h"
#include "runtime/cncapi/cnc_api_startup.h"
#include "tests/support/temp_dir.h"
#include "tests/support/working_dir.h"

namespace camaralumo::testing {
namespace {

TEST(CncApiStartUp, LoadsTheProgramFoldersLibraryOnceForTheWholeRun) {
    const std::filesystem::path beside = app_dir() / platform::library_file_name("cncapi64.dll");
    // Whatever the working folder holds.
    TempDir working;
    ScopedWorkingDir in_working(working.path());
    ::testing::internal::CaptureStdout();
    cncapi::load_cnc_api();
    cncapi::load_cnc_api();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[cncfuncs] usando DLL: " + path_to_utf8(beside) + "\n");
    EXPECT_EQ(cncapi::cnc_api().dll_path(), beside);
    EXPECT_EQ(cncapi::cnc_api().CncSetVariable(7000, 1.0), cncapi::CNC_RC_OK);  // whatever happened
}

}  // namespace
}  // namespace camaralumo::testing
