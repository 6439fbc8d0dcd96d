// Without the camera SDK: the "ic4" backend fails with the loader's text and
// the other backends stay usable. The program's main names a library file that
// does not exist before anything loads.
#include <gtest/gtest.h>

#include "camera/capture/ic4_runtime.h"
#include "camera/capture/open_capture.h"
#include "camera/platform/environment.h"
#include "tests/capture/sim_fixture.h"
#include "tests/support/log_capture.h"

namespace camaralumo {
namespace {

TEST(Ic4Absent, TheBackendFailsWithTheLoadFailureText) {
    try {
        _ensure_ic4_initialized();
        FAIL() << "initialised without a library";
    } catch (const CaptureError& e) {
        const std::string text = e.what();
        EXPECT_EQ(text.rfind("imagingcontrol4 no esta disponible: ", 0), 0u) << text;
        EXPECT_NE(text.find("ausente/libic4core.so"), std::string::npos) << text;
    }
    EXPECT_THROW(list_ic4_devices(), CaptureError);
    // The message still explains what is missing, with no interfaces.
    EXPECT_NE(ic4_no_devices_message().find("Interfaces GenTL: ninguna."), std::string::npos);
}

TEST(Ic4Absent, OpenCaptureFallsBackToTheNetworkCamera) {
    sim::SimCamera network(testing::small_sim_options(30));
    testing::LogCapture log;
    RuntimeConfig config = testing::leuze_config(network);
    config.set("backend", std::string("ic4"));
    config.set("fallback_backends", std::string("leuze_tcp"));
    auto source = open_capture(config);
    EXPECT_EQ(source->backend_name(), "leuze_tcp");
    EXPECT_TRUE(source->read().ok);
    EXPECT_NE(log.text().find("Camara abierta con leuze_tcp tras fallar: ic4: imagingcontrol4 no "
                              "esta disponible: "),
              std::string::npos)
        << log.text();
    source->release();
}

}  // namespace
}  // namespace camaralumo

int main(int argc, char** argv) {
    // Set before the first use of the SDK, which loads it once for the process.
    camaralumo::platform::set_environment_variable(
        "CAMARALUMO_IC4_LIBRARY", std::string(IC4_TEST_MISSING_DIR) + "/ausente/libic4core.so");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
