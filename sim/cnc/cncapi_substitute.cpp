// The substitute CNC API library (libcncapi64): exports every function name of
// the API. The ten functions the runtime calls talk to the simulated control
// process through one session per loaded library; the others only answer
// CNC_RC_ERR. $CNCSIM_CONNECT_RC makes CncConnectServer answer that code
// without connecting.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>

#include "runtime/cncapi/cnc_function_list.h"
#include "runtime/cncapi/cncenums.h"
#include "runtime/cncapi/cncfuncs.h"
#include "sim/cnc/control_client.h"

#ifdef _WIN32
#define CNCSIM_EXPORT extern "C" __declspec(dllexport)
#else
#define CNCSIM_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

using nlohmann::json;
using namespace camaralumo::cncapi;

// The library's session with the control; replaced after the control went away.
class Session {
  public:
    json call(const json& request) {
        std::lock_guard lock(mutex_);
        try {
            if (!client_)
                client_ = std::make_unique<camaralumo::sim::ControlClient>(
                    camaralumo::sim::control_socket_path());
            return client_->call(request);
        } catch (const std::exception& e) {
            client_.reset();
            return json{{"ok", false}, {"rc", CNC_RC_ERR_SERVER_NOT_RUNNING}, {"error", e.what()}};
        }
    }

  private:
    std::mutex mutex_;
    std::unique_ptr<camaralumo::sim::ControlClient> client_;
};

Session& session() {
    static Session s;
    return s;
}

int rc_of(const json& r) {
    return r.value("rc", static_cast<int>(CNC_RC_ERR));
}

int load_job(const std::string& path, const char* via) {
    return rc_of(session().call({{"op", "load_job"}, {"path", path}, {"via", via}}));
}

}  // namespace

CNCSIM_EXPORT int CncConnectServer(const char* ini_file) {
    if (const char* forced = std::getenv("CNCSIM_CONNECT_RC"); forced != nullptr && *forced != '\0')
        return std::atoi(forced);
    return rc_of(session().call({{"op", "connect"}, {"ini", ini_file != nullptr ? ini_file : ""}}));
}

CNCSIM_EXPORT int CncIsServerConnected() {
    return session().call({{"op", "is_connected"}}).value("connected", false) ? 1 : 0;
}

CNCSIM_EXPORT double CncGetVariable(int index) {
    return session().call({{"op", "get"}, {"var", index}}).value("value", 0.0);
}

CNCSIM_EXPORT void CncSetVariable(int index, double value) {
    session().call({{"op", "set"}, {"var", index}, {"value", value}});
}

CNCSIM_EXPORT const char* CncGetRCText(int rc) {
    if (rc < 0) return nullptr;  // no text at all
    if (const auto name = cnc_rc_name(rc)) return name->data();
    if (rc == 26)
        return "c\xf3"
               "digo 26";  // not UTF-8, as from another code page
    return "";
}

CNCSIM_EXPORT int CncLoadJobW(const CncWideChar* file_name) {
    if (file_name == nullptr) return CNC_RC_ERR_PAR;
    try {
        const std::u8string utf8 =
            std::filesystem::path(std::basic_string<CncWideChar>(file_name)).u8string();
        return load_job(std::string(utf8.begin(), utf8.end()), "W");
    } catch (const std::exception&) {
        return CNC_RC_ERR_PAR;
    }
}

CNCSIM_EXPORT int CncLoadJobA(const char* file_name) {
    return file_name == nullptr ? CNC_RC_ERR_PAR : load_job(file_name, "A");
}

CNCSIM_EXPORT int CncReset() {
    return rc_of(session().call({{"op", "reset"}}));
}

CNCSIM_EXPORT int CncStartRenderGraph(int out_lines, int contour) {
    return rc_of(
        session().call({{"op", "start_render"}, {"out_lines", out_lines}, {"contour", contour}}));
}

CNCSIM_EXPORT int CncRunOrResumeJob() {
    return rc_of(session().call({{"op", "run"}}));
}

// Recorded by the control, so that tests can tell that the runtime never calls it.
CNCSIM_EXPORT int CncDisConnectServer() {
    return rc_of(session().call({{"op", "disconnect"}}));
}

#define CNCSIM_UNUSED_FUNCTION(name) \
    CNCSIM_EXPORT int name() {       \
        return CNC_RC_ERR;           \
    }
CNCAPI_OTHER_FUNCTIONS(CNCSIM_UNUSED_FUNCTION)
#undef CNCSIM_UNUSED_FUNCTION

#define CNCSIM_SAME_TYPE(name) \
    static_assert(std::is_same_v<decltype(&::name), camaralumo::cncapi::name##Fn>);
CNCAPI_CALLED_FUNCTIONS(CNCSIM_SAME_TYPE)
#undef CNCSIM_SAME_TYPE
