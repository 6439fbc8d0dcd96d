#pragma once
// What the bridge answers: each request line of the runtime, carried out
// through the CNC API library, gives one answer line. Free of any I/O, so that
// tests and the fuzzer drive it with fake API functions.
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace camaralumo::cncapi {
class CncApi;
}

namespace camaralumo::bridge {

// The API functions the requests call.
struct CncCalls {
    std::function<int(const std::string& ini)> connect_server;
    std::function<int()> is_server_connected;
    std::function<double(int var)> get_variable;
    std::function<void(int var, double value)> set_variable;
    // The library's text, its raw bytes; nullopt when it gave none.
    std::function<std::optional<std::string>(int rc)> rc_text;
    // Throws (cncapi::CncApiError) when the path cannot be passed as wide text.
    std::function<int(const std::string& path)> load_job_w;
    std::function<int(const std::string& path)> load_job_a;
    std::function<int()> reset;
    std::function<int(int out_lines, int contour)> start_render;
    std::function<int()> run;
};

// The calls of a bound library.
CncCalls calls_of(const cncapi::CncApi& api);

class BridgeService {
  public:
    // `ini` is the command line's CNC INI, for a connect request without one.
    // `pause` waits between the connection checks after a connect (seconds).
    BridgeService(CncCalls calls, std::string ini, std::function<void(double)> pause);

    struct Reply {
        nlohmann::ordered_json answer;
        bool quit = false;  // the request was "quit": the bridge ends after answering
    };
    // The answer to one request line. Never throws: a line that is not a
    // request, or a request that fails, gives {"ok": false, "error": text}.
    Reply answer(std::string_view line);

  private:
    nlohmann::ordered_json connect(const nlohmann::json& request);
    nlohmann::ordered_json load_job(const nlohmann::json& request);

    CncCalls calls_;
    std::string ini_;
    std::function<void(double)> pause_;
};

}  // namespace camaralumo::bridge
