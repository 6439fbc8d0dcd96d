// Saves camera_config.ini over and over, as the configurator does, until it is
// killed: the Captura_Marcas mindist alternates between 22 and 21. Prints
// "ready" once the first save is done.
#include "camera/core/ini_configuracion.h"
#include "tests/support/write_until_killed.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    return camaralumo::testing::write_until_killed([&](long long i) {
        camaralumo::update_camera_config(argv[1],
                                         {{"Captura_Marcas", {{"mindist", i % 2 ? "21" : "22"}}}});
    });
}
