// CamaraLumoConfig: the desktop configurator of camera_config.ini.
#include "camera/capture/ic4_runtime.h"
#include "camera/platform/dynamic_library.h"
#include "configurator/configurator_start.h"
#include "configurator/window/configurator_window.h"

int main(int argc, char** argv) {
    // Before any library is loaded: no search of the working folder or PATH.
    camaralumo::platform::restrict_library_search();
    return camaralumo::configurator_main(argc, argv, [&](const std::filesystem::path& ini_path) {
        // The camera SDK's environment, here on the main thread before any other
        // thread runs (the SDK itself loads when first used).
        camaralumo::configure_ic4_environment();
        return camaralumo::run_configurator_window(argc, argv, ini_path);
    });
}
