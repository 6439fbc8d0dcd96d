#include "runtime/cncapi/cncfuncs.h"

#include "camera/text/utf8.h"
#include "camera/text/utf8_path.h"
#include "runtime/cncapi/cnc_function_list.h"

namespace camaralumo::cncapi {

namespace {

constexpr std::size_t kUnknownArgumentBytes = static_cast<std::size_t>(-1);

// Text arguments are NUL-terminated; a NUL inside would cut them short.
const char* c_text(const std::string& text, const char* what) {
    if (text.find('\0') != std::string::npos)
        throw CncApiError(std::string(what) + " contiene un caracter nulo");
    return text.c_str();
}

// UTF-8 text as wchar_t text: UTF-16 where wchar_t has 16 bits (Windows), code
// points elsewhere.
std::wstring utf8_to_wide(const std::string& text) {
    if constexpr (sizeof(wchar_t) == 2) {
        const std::u16string wide = utf8_to_utf16(text);
        return std::wstring(wide.begin(), wide.end());
    } else {
        std::wstring wide;
        for (std::size_t i = 0; i < text.size();) {
            char32_t cp = 0;
            const std::size_t n = utf8_decode(text, i, cp);
            if (n == 0) throw std::invalid_argument("no es UTF-8");
            wide.push_back(static_cast<wchar_t>(cp));
            i += n;
        }
        return wide;
    }
}

template <class Fn>
Fn typed(const std::map<std::string, void*, std::less<>>& addresses, const char* name) {
    return reinterpret_cast<Fn>(addresses.at(name));
}

// The argument bytes of each function this tree calls, from its type.
const std::map<std::string_view, std::size_t>& called_argument_bytes() {
#define CNCAPI_ARGUMENT_BYTES(name) {#name, StdcallArgumentBytes<name##Fn>::value},
    static const std::map<std::string_view, std::size_t> bytes = {
        CNCAPI_CALLED_FUNCTIONS(CNCAPI_ARGUMENT_BYTES)};
#undef CNCAPI_ARGUMENT_BYTES
    return bytes;
}

}  // namespace

const std::vector<std::string_view>& cnc_api_function_names() {
#define CNCAPI_NAME(name) #name,
    static const std::vector<std::string_view> names = {CNCAPI_ALL_FUNCTIONS(CNCAPI_NAME)};
#undef CNCAPI_NAME
    return names;
}

const std::vector<std::string_view>& cnc_api_called_function_names() {
#define CNCAPI_NAME(name) #name,
    static const std::vector<std::string_view> names = {CNCAPI_CALLED_FUNCTIONS(CNCAPI_NAME)};
#undef CNCAPI_NAME
    return names;
}

void* find_api_function(const platform::DynamicLibrary& library, std::string_view name,
                        std::size_t argument_bytes) {
    const std::string plain(name);
    if (void* address = library.symbol(plain.c_str())) return address;
    // The decorated forms: "_Name@N" as the vendor's compiler exports a stdcall
    // function that its .def file leaves out, "Name@N" as MinGW's linker does.
    // An unknown N is searched as the CPython ctypes loader does it (0 to 124).
    std::vector<std::size_t> sizes;
    if (argument_bytes != kUnknownArgumentBytes) {
        sizes.push_back(argument_bytes);
    } else {
        for (std::size_t n = 0; n <= 124; n += 4) sizes.push_back(n);
    }
    for (const std::size_t n : sizes) {
        for (const std::string& decorated :
             {"_" + plain + "@" + std::to_string(n), plain + "@" + std::to_string(n)}) {
            if (void* address = library.symbol(decorated.c_str())) return address;
        }
    }
    return nullptr;
}

CncApi::CncApi(platform::DynamicLibrary library, Required required) : library_(std::move(library)) {
    const auto& names = required == Required::whole_list ? cnc_api_function_names()
                                                         : cnc_api_called_function_names();
    const auto& known_bytes = called_argument_bytes();
    std::string missing;
    for (const std::string_view name : names) {
        const auto bytes = known_bytes.find(name);
        void* address = find_api_function(
            library_, name, bytes != known_bytes.end() ? bytes->second : kUnknownArgumentBytes);
        if (address == nullptr) {
            missing.append(missing.empty() ? "" : ", ").append(name);
            continue;
        }
        addresses_.emplace(std::string(name), address);
    }
    if (!missing.empty()) {
        throw CncApiLoadError("La biblioteca CNC " + path_to_utf8(library_.path()) +
                              " no exporta: " + missing);
    }
    connect_server_ = typed<CncConnectServerFn>(addresses_, "CncConnectServer");
    is_server_connected_ = typed<CncIsServerConnectedFn>(addresses_, "CncIsServerConnected");
    get_variable_ = typed<CncGetVariableFn>(addresses_, "CncGetVariable");
    set_variable_ = typed<CncSetVariableFn>(addresses_, "CncSetVariable");
    get_rc_text_ = typed<CncGetRCTextFn>(addresses_, "CncGetRCText");
    load_job_w_ = typed<CncLoadJobWFn>(addresses_, "CncLoadJobW");
    load_job_a_ = typed<CncLoadJobAFn>(addresses_, "CncLoadJobA");
    reset_ = typed<CncResetFn>(addresses_, "CncReset");
    start_render_graph_ = typed<CncStartRenderGraphFn>(addresses_, "CncStartRenderGraph");
    run_or_resume_job_ = typed<CncRunOrResumeJobFn>(addresses_, "CncRunOrResumeJob");
}

void* CncApi::function_address(std::string_view name) const {
    const auto it = addresses_.find(name);
    return it != addresses_.end() ? it->second : nullptr;
}

int CncApi::CncConnectServer(const std::string& ini_file) const {
    return connect_server_(c_text(ini_file, "la ruta del INI"));
}

int CncApi::CncIsServerConnected() const {
    return is_server_connected_();
}

double CncApi::CncGetVariable(int index) const {
    return get_variable_(index);
}

int CncApi::CncSetVariable(int index, double value) const {
    set_variable_(index, value);
    return CNC_RC_OK;
}

std::optional<std::string> CncApi::CncGetRCText(int rc) const {
    const char* text = get_rc_text_(rc);
    if (text == nullptr) return std::nullopt;
    return std::string(text);
}

int CncApi::CncLoadJobW(const std::string& file_name) const {
    c_text(file_name, "la ruta del trabajo");
    std::wstring wide;
    try {
        wide = utf8_to_wide(file_name);
    } catch (const std::invalid_argument&) {
        throw CncApiError("la ruta del trabajo no es UTF-8 valido");
    }
    return load_job_w_(wide.c_str());
}

int CncApi::CncLoadJobA(const std::string& file_name) const {
    return load_job_a_(c_text(file_name, "la ruta del trabajo"));
}

int CncApi::CncReset() const {
    return reset_();
}

int CncApi::CncStartRenderGraph(int out_lines, int contour) const {
    return start_render_graph_(out_lines, contour);
}

int CncApi::CncRunOrResumeJob() const {
    return run_or_resume_job_();
}

}  // namespace camaralumo::cncapi
