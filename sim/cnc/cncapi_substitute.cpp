// The substitute CNC API library: exports every function name of the API with
// the library's calling convention (stdcall on 32-bit Windows, undecorated
// names there through the linker's --kill-at, as the vendor's .def file does).
// The ten functions the runtime calls talk to the simulated control process
// through one session per loaded library; the others only answer CNC_RC_ERR.
// $CNCSIM_CONNECT_RC makes CncConnectServer answer that code without
// connecting. Calls from two threads at once are reported to the control
// ("overlap <op>" among its calls); $CNCSIM_CALL_HOLD_MS holds every call that
// long so that such overlaps show. Built as libcncapi64 (the runtime's own) and libcncapi (the
// 32-bit bridge's, CNCSIM_LIBRARY_TAG "x86": the control records its job loads
// as "load_job x86 W PATH").
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <type_traits>

#include "camera/text/utf8.h"
#include "runtime/cncapi/cnc_function_list.h"
#include "runtime/cncapi/cncenums.h"
#include "runtime/cncapi/cncfuncs.h"
#include "sim/cnc/control_client.h"

#if defined(CNCSIM_DECORATED_EXPORTS)
// Nothing exported from here: cncapi_decorated.def names the exports.
#define CNCSIM_EXPORT extern "C"
#elif defined(_WIN32)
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

// Calls of the library now under way, on any thread.
std::atomic<int> calls_under_way{0};

// One call of the library: held as $CNCSIM_CALL_HOLD_MS says, and marked when
// another call was under way as it began.
json call(json request) {
    struct UnderWay {
        bool overlapped = calls_under_way.fetch_add(1) > 0;
        ~UnderWay() { calls_under_way.fetch_sub(1); }
    } under_way;
    if (const char* hold = std::getenv("CNCSIM_CALL_HOLD_MS"); hold != nullptr && *hold != '\0')
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(hold)));
    if (under_way.overlapped) request["overlap"] = true;
    return session().call(request);
}

int rc_of(const json& r) {
    return r.value("rc", static_cast<int>(CNC_RC_ERR));
}

#ifdef CNCSIM_LIBRARY_TAG
constexpr const char* kViaPrefix = CNCSIM_LIBRARY_TAG " ";
#else
constexpr const char* kViaPrefix = "";
#endif

int load_job(const std::string& path, const char* via) {
    return rc_of(
        call({{"op", "load_job"}, {"path", path}, {"via", std::string(kViaPrefix) + via}}));
}

}  // namespace

CNCSIM_EXPORT int CNCAPI_CALL CncConnectServer(const char* ini_file) {
    if (const char* forced = std::getenv("CNCSIM_CONNECT_RC"); forced != nullptr && *forced != '\0')
        return std::atoi(forced);
    return rc_of(call({{"op", "connect"}, {"ini", ini_file != nullptr ? ini_file : ""}}));
}

CNCSIM_EXPORT int CNCAPI_CALL CncIsServerConnected() {
    return call({{"op", "is_connected"}}).value("connected", false) ? 1 : 0;
}

CNCSIM_EXPORT double CNCAPI_CALL CncGetVariable(int index) {
    return call({{"op", "get"}, {"var", index}}).value("value", 0.0);
}

CNCSIM_EXPORT void CNCAPI_CALL CncSetVariable(int index, double value) {
    call({{"op", "set"}, {"var", index}, {"value", value}});
}

CNCSIM_EXPORT const char* CNCAPI_CALL CncGetRCText(int rc) {
    if (const auto name = cnc_rc_name(rc)) return name->data();
    if (rc < 0) return nullptr;  // no text at all
    if (rc == 26)
        return "c\xf3"
               "digo 26";  // not UTF-8, as from another code page
    return "";
}

CNCSIM_EXPORT int CNCAPI_CALL CncLoadJobW(const wchar_t* file_name) {
    if (file_name == nullptr) return CNC_RC_ERR_PAR;
    // UTF-16 on Windows, code points elsewhere; to UTF-8 whatever the locale.
    std::string utf8;
    for (const wchar_t* p = file_name; *p != L'\0'; ++p) {
        char32_t cp = static_cast<char32_t>(*p);
        if constexpr (sizeof(wchar_t) == 2) {
            if (cp >= 0xD800 && cp <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(p[1]) - 0xDC00);
                ++p;
            }
        }
        camaralumo::utf8_append(utf8, cp);
    }
    return load_job(utf8, "W");
}

CNCSIM_EXPORT int CNCAPI_CALL CncLoadJobA(const char* file_name) {
    return file_name == nullptr ? CNC_RC_ERR_PAR : load_job(file_name, "A");
}

CNCSIM_EXPORT int CNCAPI_CALL CncReset() {
    return rc_of(call({{"op", "reset"}}));
}

CNCSIM_EXPORT int CNCAPI_CALL CncStartRenderGraph(int out_lines, int contour) {
    return rc_of(call({{"op", "start_render"}, {"out_lines", out_lines}, {"contour", contour}}));
}

CNCSIM_EXPORT int CNCAPI_CALL CncRunOrResumeJob() {
    return rc_of(call({{"op", "run"}}));
}

// Recorded by the control, so that tests can tell that the runtime never calls it.
CNCSIM_EXPORT int CNCAPI_CALL CncDisConnectServer() {
    return rc_of(call({{"op", "disconnect"}}));
}

#define CNCSIM_UNUSED_FUNCTION(name)       \
    CNCSIM_EXPORT int CNCAPI_CALL name() { \
        return CNC_RC_ERR;                 \
    }
CNCAPI_OTHER_FUNCTIONS(CNCSIM_UNUSED_FUNCTION)
#undef CNCSIM_UNUSED_FUNCTION

#define CNCSIM_SAME_TYPE(name) \
    static_assert(std::is_same_v<decltype(&::name), camaralumo::cncapi::name##Fn>);
CNCAPI_CALLED_FUNCTIONS(CNCSIM_SAME_TYPE)
#undef CNCSIM_SAME_TYPE
