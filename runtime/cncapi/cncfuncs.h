#pragma once
// The CNC API library loaded into this process (direct link mode): where it is
// looked for, loading it once at start-up, and typed calls of the functions the
// runtime uses. Every function of the API list must be exported, or loading fails.
#include <filesystem>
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

// The UTF-16 code unit of CncLoadJobW (wchar_t is 16 bits only on Windows).
#ifdef _WIN32
using CncWideChar = wchar_t;
#else
using CncWideChar = char16_t;
#endif

extern "C" {
typedef int(CNCAPI_CALL* CncConnectServerFn)(const char* ini_file);
typedef int(CNCAPI_CALL* CncIsServerConnectedFn)();
typedef double(CNCAPI_CALL* CncGetVariableFn)(int index);
typedef void(CNCAPI_CALL* CncSetVariableFn)(int index, double value);
typedef const char*(CNCAPI_CALL* CncGetRCTextFn)(int rc);
typedef int(CNCAPI_CALL* CncLoadJobWFn)(const CncWideChar* file_name);
typedef int(CNCAPI_CALL* CncLoadJobAFn)(const char* file_name);
typedef int(CNCAPI_CALL* CncResetFn)();
typedef int(CNCAPI_CALL* CncStartRenderGraphFn)(int out_lines, int contour);
typedef int(CNCAPI_CALL* CncRunOrResumeJobFn)();
}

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

// Where the library is looked for, in this order: the program folder, the working
// folder (and, on Windows, the older installation's copy).
std::vector<std::filesystem::path> _resolve_dll_paths();

// Loads the first candidate that loads and writes "[cncfuncs] usando DLL: <path>"
// to standard output. Throws CncApiLoadError listing every candidate and the last
// loader error when none loads.
platform::DynamicLibrary _cargar_dll(const std::vector<std::filesystem::path>& candidates);

// The names of every function of the API list, called or not.
const std::vector<std::string_view>& cnc_api_function_names();

class CncApi {
  public:
    // Looks up every function of the API list in `library`. Throws CncApiLoadError
    // naming the library and each function it does not export.
    explicit CncApi(platform::DynamicLibrary library);

    const std::filesystem::path& dll_path() const { return library_.path(); }
    // Address of any function of the API list.
    void* function_address(std::string_view name) const;

    int CncConnectServer(const std::string& ini_file) const;
    int CncIsServerConnected() const;
    double CncGetVariable(int index) const;
    // The library reports nothing; this gives CNC_RC_OK whatever happened.
    int CncSetVariable(int index, double value) const;
    // The raw bytes of the text (the caller decodes them); nullopt when the
    // library hands back no text at all.
    std::optional<std::string> CncGetRCText(int rc) const;
    // The path is UTF-8 text; it is passed as UTF-16.
    int CncLoadJobW(const std::string& file_name) const;
    // The path's UTF-8 bytes are passed as they are.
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

// Start-up step 0, before the single-instance check and before any logging:
// loads the library from _resolve_dll_paths() once for the whole run, whatever
// the link mode. Throws CncApiLoadError; the caller shows what() and ends.
// Later calls do nothing.
void load_cnc_api();

// The library loaded by load_cnc_api(); throws std::logic_error before that.
const CncApi& cnc_api();

}  // namespace camaralumo::cncapi
