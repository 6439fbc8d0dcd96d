#pragma once
// The text of the IC4 device listing shown by the window.
#include <string>

#include "camera/capture/ic4_library.h"

namespace camaralumo {

// One line per device ("index: model · serie serial · interface"), the
// explanation when there is none, or "No se pudo enumerar IC4:" and the reason.
std::string ic4_device_listing(ic4::Library& sdk);
// The same with the process's SDK (loaded and initialised on first use).
std::string ic4_device_listing();

}  // namespace camaralumo
