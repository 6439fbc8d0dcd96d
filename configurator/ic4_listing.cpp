#include "configurator/ic4_listing.h"

#include <functional>
#include <vector>

#include "camera/capture/capture_info.h"
#include "camera/capture/ic4_runtime.h"

namespace camaralumo {
namespace {

std::string listing(const std::function<std::vector<Ic4DeviceRecord>()>& list,
                    const std::function<std::string()>& none) {
    try {
        const std::vector<Ic4DeviceRecord> devices = list();
        if (devices.empty()) return none();
        std::string text;
        for (const Ic4DeviceRecord& d : devices) {
            if (!text.empty()) text += '\n';
            text += d.index + ": " + d.model + " · serie " + d.serial + " · " + d.interface;
        }
        return text;
    } catch (...) {
        return "No se pudo enumerar IC4:\n" + current_failure_text();
    }
}

}  // namespace

std::string ic4_device_listing(ic4::Library& sdk) {
    return listing([&] { return list_ic4_devices(sdk); },
                   [&] { return ic4_no_devices_message(sdk); });
}

std::string ic4_device_listing() {
    return listing([] { return list_ic4_devices(); }, [] { return ic4_no_devices_message(); });
}

}  // namespace camaralumo
