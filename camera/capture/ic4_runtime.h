#pragma once
// The IC4 runtime of this process: the GenTL producer and cache set-up done
// before the SDK is loaded, the SDK itself (loaded once, or unavailable with the
// loader's text), its initialisation, the device list and the explanation shown
// when no camera is found.
#include <filesystem>
#include <string>
#include <vector>

#include "camera/capture/ic4_library.h"

namespace camaralumo {

// Producer folders under the program folder, in the order they are searched.
std::vector<std::filesystem::path> ic4_producer_folders(const std::filesystem::path& program_dir);

// The GenTL part of the set-up, for a given program folder and cache base
// (the local data folder; empty: no cache folder). The first producer folder
// holding a producer file is put in front of GENICAM_GENTL64_PATH unless that
// already lists it (any letter case) and joins the library search; the cache
// folder "GenICamCache" becomes GENICAM_CACHE_V3_0 unless that is set.
// Gives the chosen folder, or an empty path.
std::filesystem::path configure_gentl_environment(const std::filesystem::path& program_dir,
                                                  const std::filesystem::path& cache_base);

// The GenTL environment of the running program, once per process. It changes
// environment variables, so it belongs on the main thread at start, before
// other threads run. Gives the chosen producer folder (GENTL_PRODUCER_PATH).
const std::filesystem::path& configure_ic4_environment();

// The whole set-up, once per process: the environment as above, then loading
// the SDK, which stays loaded for the life of the process.
const std::filesystem::path& _configure_ic4_runtime();

// The loaded SDK (set up as above on first use); throws CaptureError "imagingcontrol4 no esta
// disponible: <why>" when it could not be loaded.
ic4::Library& ic4_sdk();

// Initialises the SDK once for the process; throws CaptureError when it is
// unavailable, ic4::SdkError with the SDK's text when it refuses.
void _ensure_ic4_initialized();

struct Ic4DeviceRecord {
    std::string index;  // position in the enumeration, from "0"
    std::string model;
    std::string serial;
    std::string unique_name;
    std::string user_id;
    std::string version;
    std::string interface;  // display name of the interface it was found on
};

// A device found by the SDK: its record and the SDK's reference to it.
struct Ic4Device {
    Ic4DeviceRecord record;
    ic4::Ref<IC4_DEVICE_INFO> info;
};

// Every device the SDK enumerates, in its order (the SDK initialised first).
std::vector<Ic4Device> enumerate_ic4_devices(ic4::Library& sdk);
std::vector<Ic4DeviceRecord> list_ic4_devices(ic4::Library& sdk);
std::vector<Ic4DeviceRecord> list_ic4_devices();

// "IC4: no se han encontrado camaras. Interfaces GenTL: ..." with the SDK's
// interface names (as many as could be read) and GENICAM_GENTL64_PATH.
std::string ic4_no_devices_message(ic4::Library& sdk);
std::string ic4_no_devices_message();

}  // namespace camaralumo
