// The IC4 tests run against the substitute SDK: it is named before anything
// loads the SDK, which happens once per process.
#include <gtest/gtest.h>

#include "camera/capture/ic4_library.h"
#include "camera/platform/environment.h"

int main(int argc, char** argv) {
    camaralumo::platform::set_environment_variable(camaralumo::ic4::kLibraryOverrideVariable,
                                                   IC4SIM_LIBRARY_PATH);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
