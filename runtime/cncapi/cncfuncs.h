#pragma once
// The CNC API library bound at run time: its function types, the lookup of
// its exports, and typed calls of the functions this tree uses. The runtime
// binds the whole API list in its own process (direct link mode, loaded at
// start-up: cnc_api_startup.h); the 32-bit bridge binds only the functions its
// requests need.
//
// Declarations as the control's SDK header cncapi.h declares them (every
// function extern "C" and __stdcall, e.g.
//   CNC_RC EXP2DF __stdcall CncStartRenderGraph(int outLines, int contour);
// with CNC_RC an int-sized enum). The 32-bit library exports them
// undecorated through its cncapi.def, but for the odd function the .def
// leaves out, which then exists only as "_Name@N" (N the bytes of its
// arguments); the lookup tries that form too.
#include <cstddef>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "camera/platform/dynamic_library.h"
#include "runtime/cncapi/cncenums.h"

// The library's calling convention: stdcall where the platform tells it apart.
#if defined(_WIN32) && !defined(_WIN64)
#define CNCAPI_CALL __stdcall
#else
#define CNCAPI_CALL
#endif

namespace camaralumo::cncapi {

extern "C" {
typedef int(CNCAPI_CALL* CncConnectServerFn)(const char* ini_file);
typedef int(CNCAPI_CALL* CncIsServerConnectedFn)();
typedef double(CNCAPI_CALL* CncGetVariableFn)(int index);
typedef void(CNCAPI_CALL* CncSetVariableFn)(int index, double value);
typedef const char*(CNCAPI_CALL* CncGetRCTextFn)(int rc);
typedef int(CNCAPI_CALL* CncLoadJobWFn)(const wchar_t* file_name);
typedef int(CNCAPI_CALL* CncLoadJobAFn)(const char* file_name);
typedef int(CNCAPI_CALL* CncResetFn)();
typedef int(CNCAPI_CALL* CncStartRenderGraphFn)(int out_lines, int contour);
typedef int(CNCAPI_CALL* CncRunOrResumeJobFn)();
}

// The bytes a stdcall function of this type takes off the stack: the N of its
// decorated export name "_Name@N" (each argument rounded up to 4 bytes).
template <class Fn>
struct StdcallArgumentBytes;
template <class R, class... Args>
struct StdcallArgumentBytes<R(CNCAPI_CALL*)(Args...)> {
    static constexpr std::size_t value = (0 + ... + ((sizeof(Args) + 3) / 4 * 4));
};

// The library could not be loaded, or lacks a function; what() says which.
class CncApiLoadError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// An argument that cannot be handed to the library (not UTF-8, or holding a NUL).
class CncApiError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The names of every function of the API list, called or not.
const std::vector<std::string_view>& cnc_api_function_names();
// The names of the functions this tree calls (the bridge's requests need no other).
const std::vector<std::string_view>& cnc_api_called_function_names();

// Address of `name` in `library`: the plain export, else the decorated
// stdcall forms "_name@N" and "name@N"; nullptr when none is exported.
void* find_api_function(const platform::DynamicLibrary& library, std::string_view name,
                        std::size_t argument_bytes);

class CncApi {
  public:
    // Which functions the library must export.
    enum class Required {
        whole_list,   // every function of the API list (the runtime's own binding)
        called_only,  // the functions this tree calls (the bridge)
    };

    // Looks up the functions in `library`. Throws CncApiLoadError naming the
    // library and each required function it does not export.
    explicit CncApi(platform::DynamicLibrary library, Required required = Required::whole_list);

    const std::filesystem::path& dll_path() const { return library_.path(); }
    // Address of any function that was looked up, nullptr for the others.
    void* function_address(std::string_view name) const;

    int CncConnectServer(const std::string& ini_file) const;
    int CncIsServerConnected() const;
    double CncGetVariable(int index) const;
    // The library reports nothing; this gives CNC_RC_OK whatever happened.
    int CncSetVariable(int index, double value) const;
    // The raw bytes of the text (the caller decodes them); nullopt when the
    // library hands back no text at all.
    std::optional<std::string> CncGetRCText(int rc) const;
    // The path is UTF-8 text; it is passed as wide text (UTF-16 on Windows).
    // Throws CncApiError for text that is not UTF-8.
    int CncLoadJobW(const std::string& file_name) const;
    // The path's bytes are passed as they are.
    int CncLoadJobA(const std::string& file_name) const;
    int CncReset() const;
    int CncStartRenderGraph(int out_lines = 0, int contour = 0) const;
    int CncRunOrResumeJob() const;

  private:
    platform::DynamicLibrary library_;
    std::map<std::string, void*, std::less<>> addresses_;
    CncConnectServerFn connect_server_ = nullptr;
    CncIsServerConnectedFn is_server_connected_ = nullptr;
    CncGetVariableFn get_variable_ = nullptr;
    CncSetVariableFn set_variable_ = nullptr;
    CncGetRCTextFn get_rc_text_ = nullptr;
    CncLoadJobWFn load_job_w_ = nullptr;
    CncLoadJobAFn load_job_a_ = nullptr;
    CncResetFn reset_ = nullptr;
    CncStartRenderGraphFn start_render_graph_ = nullptr;
    CncRunOrResumeJobFn run_or_resume_job_ = nullptr;
};

}  // namespace camaralumo::cncapi
