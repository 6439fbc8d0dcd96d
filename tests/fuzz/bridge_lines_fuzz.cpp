// Fuzz target for the bridge's answer lines: whatever the bridge prints, the
// client gets an object or a CncBridgeError / JSON error, and every field
// reader answers or fails with CncBridgeError; nothing else escapes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "runtime/cnc/bridge_answer.h"

namespace {

using namespace camaralumo;
using namespace camaralumo::bridge_answer;

void read_fields(const nlohmann::json& r) {
    for (const char* key : {"ok", "error", "text", "value", "rc", "connected", "version"}) {
        (void)truthy(r, key);
        (void)text_field(r, key);
        try {
            (void)number_field(r, key, 0.0);
        } catch (const CncBridgeError&) {
        }
        try {
            (void)int_field(r, key, -1);
        } catch (const CncBridgeError&) {
        }
    }
    if (failure_text(r).empty() && !r.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    nlohmann::json r;
    try {
        r = parse_line(line);
    } catch (const CncBridgeError&) {
        return 0;
    } catch (const nlohmann::json::exception&) {
        return 0;
    }
    if (!r.is_object()) std::abort();
    read_fields(r);
    // The answer goes back out in JSON form (failure texts, log lines).
    (void)r.dump();
    return 0;
}
