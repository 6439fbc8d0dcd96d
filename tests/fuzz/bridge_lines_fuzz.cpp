// Fuzz target for the bridge's lines, both ways. As an answer the client
// reads: an object or a CncBridgeError / JSON error, and every field reader
// answers or fails with CncBridgeError. As a request the bridge reads: one
// answer that goes out as a line, over fake API functions; nothing escapes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "cnc_bridge_x86/bridge_service.h"
#include "runtime/cncapi/bridge_lines.h"

namespace {

using namespace camaralumo;
using namespace camaralumo::bridge_lines;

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

void read_as_answer(std::string_view line) {
    nlohmann::json r;
    try {
        r = parse_line(line);
    } catch (const CncBridgeError&) {
        return;
    } catch (const nlohmann::json::exception&) {
        return;
    }
    if (!r.is_object()) std::abort();
    read_fields(r);
    // The answer goes back out in JSON form (failure texts, log lines).
    (void)r.dump();
}

bridge::CncCalls fake_calls() {
    bridge::CncCalls c;
    c.connect_server = [](const std::string&) { return 0; };
    c.is_server_connected = [] { return 1; };
    c.get_variable = [](int var) { return var * 0.5; };
    c.set_variable = [](int, double) {};
    // Bytes that are not UTF-8, as from a library in another code page.
    c.rc_text = [](int rc) -> std::optional<std::string> {
        if (rc < 0) return std::nullopt;
        return std::string("c\xf3") + "digo";
    };
    c.load_job_w = [](const std::string& path) -> int {
        if (path.find('\xff') != std::string::npos) throw std::invalid_argument("no UTF-8");
        return 0;
    };
    c.load_job_a = [](const std::string&) { return -13; };
    c.reset = [] { return 0; };
    c.start_render = [](int, int) { return 0; };
    c.run = [] { return -3; };
    return c;
}

void serve_as_request(std::string_view line) {
    static bridge::BridgeService service(fake_calls(), "cnc.ini", [](double) {});
    const bridge::BridgeService::Reply reply = service.answer(line);
    // What the bridge writes must be one line the client can read.
    const std::string out = to_line_lossy(reply.answer);
    if (out.find('\n') != out.size() - 1) std::abort();
    const nlohmann::json back = parse_line(out);
    if (!back.contains("ok")) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    read_as_answer(line);
    serve_as_request(line);
    return 0;
}
