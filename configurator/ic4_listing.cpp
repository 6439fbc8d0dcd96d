#include "configurator/ic4_listing.h"

namespace camaralumo {

// This build has no device listing of the IC4 backend yet.
std::string ic4_device_listing() {
    return "No se pudo enumerar IC4:\nla enumeración de dispositivos IC4 no está disponible en "
           "esta compilación.";
}

}  // namespace camaralumo
