// CamaraLumoConfig: the desktop configurator of camera_config.ini.
#include <iostream>

#include "configurator/configurator_start.h"

namespace {

// The window is not part of this build yet.
int run_window(const std::filesystem::path&) {
    std::cerr << "La ventana del configurador no está disponible en esta compilación; "
                 "usa --self-test.\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    return camaralumo::configurator_main(argc, argv, run_window);
}
