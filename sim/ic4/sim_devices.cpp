#include "sim/ic4/sim_devices.h"

#include <cstdlib>
#include <fstream>

namespace camaralumo::sim::ic4 {

using nlohmann::json;

namespace {

const json kDefaultProperties = {
    {"Width", {{"value", 720}}},
    {"Height", {{"value", 540}}},
    {"AcquisitionFrameRate", {{"value", 30.0}}},
    {"ExposureTime", {{"value", 10000.0}}},
    {"ExposureAuto", {{"accepts", {"Continuous", "Off"}}, {"value", "Continuous"}}},
    {"Gain", {{"value", 0.0}}},
    {"GainAuto", {{"accepts", {"Continuous", "Off"}}, {"value", "Continuous"}}},
};

int pixel_format_code(const std::string& name) {
    if (name == "BGR8") return 0x02180015;
    if (name == "Mono8") return 0x01080001;
    if (name == "BGRa8" || name == "BGRA8") return 0x02200017;
    throw std::invalid_argument("pixel_format desconocido: " + name);
}

std::set<long> frame_numbers(const json& list) {
    std::set<long> out;
    for (const json& n : list) out.insert(n.get<long>());
    return out;
}

SceneSettings scene_of(const json& j) {
    SceneSettings s;
    s.camera_x_mm = j.value("camera_x_mm", s.camera_x_mm);
    s.camera_y_mm = j.value("camera_y_mm", s.camera_y_mm);
    s.px_per_mm = j.value("px_per_mm", s.px_per_mm);
    s.qr_text = j.value("qr_text", s.qr_text);
    s.noise_sigma = j.value("noise_sigma", s.noise_sigma);
    if (j.contains("marks")) {
        s.marks.clear();
        for (const json& m : j.at("marks"))
            s.marks.push_back({m.at(0).get<double>(), m.at(1).get<double>(),
                               m.size() > 2 ? m.at(2).get<double>() : 5.0});
    }
    return s;
}

std::shared_ptr<Device> device_of(const json& j) {
    auto d = std::make_shared<Device>();
    d->model = j.value("model", "");
    d->serial = j.value("serial", "");
    d->unique_name = j.value("unique_name", d->model + " " + d->serial);
    d->user_id = j.value("user_id", "");
    d->version = j.value("version", "");
    d->interface = j.value("interface", "");
    d->pixel_format = pixel_format_code(j.value("pixel_format", "BGR8"));
    d->late_frames = frame_numbers(j.value("late_frames", json::array()));
    d->broken_frames = frame_numbers(j.value("broken_frames", json::array()));
    d->scene = scene_of(j.value("scene", json::object()));
    json properties = kDefaultProperties;
    properties.merge_patch(j.value("properties", json::object()));
    for (const auto& [name, p] : properties.items()) {
        Property prop;
        prop.value = p.value("value", json());
        prop.accepts = p.value("accepts", json());
        prop.writable = p.value("writable", true);
        if (!prop.accepts.is_null() && !prop.accepts.is_array())
            throw std::invalid_argument(name + ": accepts debe ser una lista");
        d->properties[name] = std::move(prop);
    }
    return d;
}

}  // namespace

DeviceFile load_device_file() {
    DeviceFile out;
    const char* path = std::getenv("IC4SIM_DEVICES");
    if (path == nullptr || *path == '\0') return out;
    std::ifstream in(path);
    if (!in) throw DeviceFileError(std::string("IC4SIM_DEVICES: no se puede leer ") + path);
    try {
        const json j = json::parse(in);
        out.init = j.value("init", "ok");
        if (out.init != "ok" && out.init != "already_called" && out.init != "refuse")
            throw std::invalid_argument("init desconocido: " + out.init);
        out.init_refusals = j.value("init_refusals", out.init == "refuse" ? 1 << 30 : 0);
        out.list_delay_ms = j.value("list_delay_ms", 0);
        out.interfaces = j.value("interfaces", std::vector<std::string>{});
        const json devices = j.value("devices", json::array());
        if (!devices.is_array()) throw std::invalid_argument("devices debe ser una lista");
        for (const json& d : devices) {
            if (!d.is_object()) throw std::invalid_argument("cada dispositivo es un objeto");
            out.devices.push_back(device_of(d));
        }
    } catch (const std::exception& e) {
        throw DeviceFileError(std::string("IC4SIM_DEVICES: ") + path + ": " + e.what());
    }
    return out;
}

bool write_property(Device& device, const std::string& name, const json& value) {
    std::lock_guard lock(device.mutex);
    auto it = device.properties.find(name);
    if (it == device.properties.end() || !it->second.writable) return false;
    Property& p = it->second;
    if (p.accepts.is_array()) {
        for (const json& allowed : p.accepts) {
            // Same kind and same value: a flag is not the number 1, nor the text "1".
            if (allowed.type() == value.type() ||
                (allowed.is_number_integer() && value.is_number_integer())) {
                if (allowed == value) {
                    p.value = value;
                    return true;
                }
            }
        }
        return false;
    }
    if (!value.is_number()) return false;
    p.value = value;
    return true;
}

}  // namespace camaralumo::sim::ic4
