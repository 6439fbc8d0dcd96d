#pragma once
// The CNC API library of the runtime's own process (direct link mode): where
// it is looked for and its loading once at start-up, whatever the link mode.
#include <filesystem>
#include <vector>

#include "camera/platform/dynamic_library.h"
#include "runtime/cncapi/cncfuncs.h"

namespace camaralumo::cncapi {

// Where the library is looked for, in this order: the program folder (and, on
// Windows, the older installation's copy). Never the working folder: a
// library planted there would run inside the runtime.
std::vector<std::filesystem::path> _resolve_dll_paths();

// Loads the first candidate that loads and writes "[cncfuncs] usando DLL: <path>"
// to standard output. Throws CncApiLoadError listing every candidate and the last
// loader error when none loads.
platform::DynamicLibrary _cargar_dll(const std::vector<std::filesystem::path>& candidates);

// Start-up step 0, before the single-instance check and before any logging:
// loads the library from _resolve_dll_paths() once for the whole run and binds
// the whole API list. Throws CncApiLoadError; the caller shows what() and ends.
// Later calls do nothing.
void load_cnc_api();

// The library loaded by load_cnc_api(); throws std::logic_error before that.
const CncApi& cnc_api();

}  // namespace camaralumo::cncapi
