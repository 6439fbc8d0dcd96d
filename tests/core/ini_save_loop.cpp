// Saves camera_config.ini over and over, as the configurator does, until it is
// killed: the Captura_Marcas mindist alternates between 22 and 21. Prints
// "ready" once the first save is done.
#include <cstdio>
#include <exception>

#include "camera/core/ini_configuracion.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    try {
        for (long long i = 0;; ++i) {
            camaralumo::update_camera_config(
                argv[1], {{"Captura_Marcas", {{"mindist", i % 2 ? "21" : "22"}}}});
            if (i == 0) {
                std::puts("ready");
                std::fflush(stdout);
            }
        }
    } catch (const std::exception& e) {
        std::printf("error %s\n", e.what());
        return 1;
    }
}
