#pragma once
// Devices of the substitute camera SDK, read from a JSON file: what each camera
// says about itself, its properties and which values they take, and how it
// delivers frames. Example:
//
//   {"init": "ok",                      // "ok", "already_called" or "refuse"
//    "list_delay_ms": 0,                // how long each device list takes
//    "init_refusals": 1,                // with "refuse": refused calls before success
//    "interfaces": ["GigEVision"],      // names the interface enumeration gives
//    "devices": [{
//      "model": "DFK 33GX264", "serial": "AB12", "unique_name": "DFK 33GX264 AB12",
//      "user_id": "mesa", "version": "1.2", "interface": "GigEVision",
//      "pixel_format": "BGR8",          // "BGR8", "Mono8" or "BGRa8"
//      "late_frames": [2],              // snaps (from 1) that run into the time-out
//      "broken_frames": [3],            // snaps that give a buffer of unknown format
//      "properties": {                  // merged over the defaults; null removes one
//        "Width": {"value": 720, "writable": true},
//        "ExposureAuto": {"accepts": ["Continuous", "Off"], "value": "Continuous"}},
//      "scene": {"camera_x_mm": 10, "camera_y_mm": 10, "px_per_mm": 4.0}}]}
//
// A property with "accepts" takes exactly those values, each with its JSON type
// (text, flag or whole number); any other property is a number.
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/camera/scene.h"

namespace camaralumo::sim::ic4 {

// The device file could not be read; what() names the file and the fault.
class DeviceFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct Property {
    nlohmann::json value;    // current value
    nlohmann::json accepts;  // array of accepted values, or null for a number
    bool writable = true;
};

struct Device {
    std::string model, serial, unique_name, user_id, version, interface;
    int pixel_format = 0;  // GenICam pixel format code
    std::set<long> late_frames, broken_frames;
    SceneSettings scene;

    std::mutex mutex;  // guards what follows
    std::map<std::string, Property> properties;
    bool open = false;
};

struct DeviceFile {
    std::string init = "ok";
    int init_refusals = 0;
    int list_delay_ms = 0;
    std::vector<std::string> interfaces;
    std::vector<std::shared_ptr<Device>> devices;
};

// Reads the file named by $IC4SIM_DEVICES; no variable means no devices.
// Throws DeviceFileError.
DeviceFile load_device_file();

// The outcome of writing `value` to a property: accepted or not.
bool write_property(Device& device, const std::string& name, const nlohmann::json& value);

}  // namespace camaralumo::sim::ic4
