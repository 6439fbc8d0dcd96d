// The substitute camera SDK library (libic4core): exports the C functions the
// programs bind, with the SDK's conventions (true on success, the reason in the
// thread's last error, reference-counted objects given back with *_unref).
// Devices come from the JSON file named by $IC4SIM_DEVICES (sim_devices.h) and
// show the synthetic sheet of the simulated network camera. A few ic4sim_*
// functions let tests look inside: outstanding objects and buffers, the writes
// to properties, the time-out and duration of the last snap.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "camera/capture/ic4_c_api.h"
#include "sim/ic4/sim_devices.h"

#define IC4SIM_EXPORT extern "C" __attribute__((visibility("default")))

using nlohmann::json;
using namespace camaralumo::sim;
using namespace camaralumo::sim::ic4;
using Clock = std::chrono::steady_clock;

namespace {

// Error codes as the SDK numbers them (enum IC4_ERROR of its C_Error.h).
enum Code : int {
    kNoError = 0,            // IC4_ERROR_NOERROR
    kInvalidOperation = 3,   // IC4_ERROR_INVALID_OPERATION
    kNotInitialized = 5,     // IC4_ERROR_LIBRARY_NOT_INITIALIZED
    kInvalidParam = 7,       // IC4_ERROR_INVALID_PARAM_VAL
    kDeviceError = 17,       // IC4_ERROR_DEVICE_ERROR
    kTimeout = 27,           // IC4_ERROR_TIMEOUT
    kFeatureNotFound = 101,  // IC4_ERROR_GENICAM_FEATURE_NOT_FOUND
    kValueError = 108,       // IC4_ERROR_GENICAM_VALUE_ERROR
    kUnknown = 1,            // IC4_ERROR_UNKNOWN
};

// Plain data: a thread-local with a destructor would pin the library in memory
// (as would unique symbols, see CMakeLists.txt), and the programs must cope with
// an SDK that, like a Windows DLL, really goes when unloaded.
struct LastError {
    int code = kNoError;
    size_t length = 0;
    char message[1024] = {};
};
thread_local LastError t_error;

bool fail(int code, const std::string& message) {
    t_error.code = code;
    t_error.length = std::min(message.size(), sizeof t_error.message - 1);
    std::memcpy(t_error.message, message.data(), t_error.length);
    t_error.message[t_error.length] = '\0';
    return false;
}
bool ok() {
    t_error.code = kNoError;
    t_error.length = 0;
    t_error.message[0] = '\0';
    return true;
}

// Everything the library keeps between calls.
struct State {
    std::mutex mutex;
    DeviceFile file;
    bool loaded = false;     // the device file was read
    std::string file_error;  // the device file could not be read
    bool initialized = false;
    int init_calls = 0;
    std::vector<std::string> writes;  // "Name=kind:value ok|refused"
    int64_t last_timeout_ms = -1;
    double last_snap_ms = 0;
    std::map<std::pair<int, int>, cv::Mat> rendered;  // scene per frame size
};
State& state() {
    static State s;
    return s;
}

void read_device_file(State& s, bool initialized) {
    s.loaded = true;
    s.file = {};
    s.file_error.clear();
    try {
        s.file = load_device_file();
    } catch (const DeviceFileError& e) {
        s.file_error = e.what();
    }
    s.initialized = initialized || s.file.init == "already_called";
    s.init_calls = 0;
    s.writes.clear();
    s.rendered.clear();
    s.last_timeout_ms = -1;
}

std::atomic<int> g_objects{0};
std::atomic<int> g_lists_in_flight{0};
std::atomic<int> g_buffers{0};

// Base of every object handed out; destroyed when its last reference goes.
struct Object {
    std::atomic<int> refs{1};
    Object() { ++g_objects; }
    virtual ~Object() { --g_objects; }
};
template <class T>
void unref(T* object) {
    if (object != nullptr && --object->refs == 0) delete object;
}

}  // namespace

struct IC4_DEVICE_ENUM : Object {
    std::vector<std::shared_ptr<Device>> devices;
    std::vector<std::string> interfaces;
};
struct IC4_DEVICE_INFO : Object {
    std::shared_ptr<Device> device;
};
struct IC4_INTERFACE : Object {
    std::string name;
};
struct IC4_PROPERTY_MAP : Object {
    std::shared_ptr<Device> device;
};
struct IC4_SINK : Object {
    std::vector<IC4_PIXEL_FORMAT> formats;
    std::shared_ptr<Device> device;  // set while a stream runs into it
    // The SDK's snap takes a const sink; the pacing state changes all the same.
    mutable long snaps = 0;
    mutable Clock::time_point next_frame{};
};
struct IC4_GRABBER : Object {
    std::shared_ptr<Device> device;
    IC4_SINK* sink = nullptr;  // referenced while the stream is set up
};
struct IC4_IMAGE_BUFFER : Object {
    std::vector<unsigned char> pixels;
    IC4_IMAGE_TYPE type{};
    ptrdiff_t pitch = 0;
    IC4_IMAGE_BUFFER() { ++g_buffers; }
    ~IC4_IMAGE_BUFFER() override { --g_buffers; }
};

namespace {

bool require_init() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.initialized) return fail(kNotInitialized, "Library not initialized");
    return true;
}

const char* text_or_null(const std::string& text) {
    ok();
    return text.c_str();
}

std::string value_text(const json& v) {
    if (v.is_string()) return "string:" + v.get<std::string>();
    if (v.is_boolean()) return std::string("bool:") + (v.get<bool>() ? "true" : "false");
    if (v.is_number_float()) return "double:" + v.dump();
    return "int:" + v.dump();
}

bool set_property(IC4_PROPERTY_MAP* map, const char* name, const json& value) {
    if (map == nullptr || name == nullptr) return fail(kInvalidParam, "null argument");
    const bool accepted = write_property(*map->device, name, value);
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        s.writes.push_back(std::string(name) + "=" + value_text(value) +
                           (accepted ? " ok" : " refused"));
    }
    if (accepted) return ok();
    return fail(kValueError, std::string("Property '") + name + "' refused value " + value.dump());
}

std::optional<json> property_value(IC4_PROPERTY_MAP* map, const char* name) {
    if (map == nullptr || name == nullptr) return std::nullopt;
    std::lock_guard lock(map->device->mutex);
    auto it = map->device->properties.find(name);
    if (it == map->device->properties.end() || it->second.value.is_null()) return std::nullopt;
    return it->second.value;
}

double number_property(Device& device, const char* name, double fallback) {
    std::lock_guard lock(device.mutex);
    auto it = device.properties.find(name);
    if (it == device.properties.end() || !it->second.value.is_number()) return fallback;
    return it->second.value.get<double>();
}

cv::Mat scene_frame(Device& device, int width, int height) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    cv::Mat& cached = s.rendered[{width, height}];
    if (cached.empty()) {
        SceneSettings scene = device.scene;
        scene.width = width;
        scene.height = height;
        cached = render_scene(scene, 0, 1);
    }
    return cached;
}

}  // namespace

// ---- library ---------------------------------------------------------------

IC4SIM_EXPORT bool ic4_init_library(const IC4_INIT_CONFIG*) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.loaded) read_device_file(s, false);
    ++s.init_calls;
    if (!s.file_error.empty()) return fail(kUnknown, s.file_error);
    if (s.initialized) return fail(kUnknown, "ic4_init_library: Library init Already Called");
    if (s.init_calls <= s.file.init_refusals)
        return fail(kUnknown, "ic4_init_library: licencia del productor no valida");
    s.initialized = true;
    return ok();
}

IC4SIM_EXPORT bool ic4_get_last_error(IC4_ERROR* error, char* message, size_t* length) {
    if (error == nullptr) return false;
    *error = static_cast<IC4_ERROR>(t_error.code);
    if (message == nullptr) {
        if (length != nullptr) *length = t_error.length + 1;
        return true;
    }
    if (length == nullptr) return false;
    const size_t needed = t_error.length + 1;
    const size_t room = *length;
    *length = needed;
    if (room < needed) return false;
    std::memcpy(message, t_error.message, needed);
    return true;
}

// ---- enumeration -------------------------------------------------------------

IC4SIM_EXPORT bool ic4_devenum_create(IC4_DEVICE_ENUM** out) {
    if (out == nullptr) return fail(kInvalidParam, "null argument");
    if (!require_init()) return false;
    *out = new IC4_DEVICE_ENUM;
    return ok();
}
IC4SIM_EXPORT void ic4_devenum_unref(IC4_DEVICE_ENUM* e) {
    unref(e);
}
IC4SIM_EXPORT bool ic4_devenum_update_device_list(IC4_DEVICE_ENUM* e) {
    if (e == nullptr) return fail(kInvalidParam, "null argument");
    std::vector<std::shared_ptr<Device>> devices;
    int delay_ms = 0;
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        devices = s.file.devices;
        delay_ms = s.file.list_delay_ms;
    }
    if (delay_ms > 0) {
        // A slow transport layer: the call waits with nothing of the library's
        // state in hand, as a caller may end its process meanwhile.
        ++g_lists_in_flight;
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        --g_lists_in_flight;
    }
    e->devices = std::move(devices);
    return ok();
}
IC4SIM_EXPORT int ic4_devenum_get_device_count(const IC4_DEVICE_ENUM* e) {
    return e != nullptr ? static_cast<int>(e->devices.size()) : 0;
}
IC4SIM_EXPORT bool ic4_devenum_get_devinfo(const IC4_DEVICE_ENUM* e, int index,
                                           IC4_DEVICE_INFO** out) {
    if (e == nullptr || out == nullptr) return fail(kInvalidParam, "null argument");
    if (index < 0 || static_cast<size_t>(index) >= e->devices.size())
        return fail(kInvalidParam, "device index out of range");
    auto* info = new IC4_DEVICE_INFO;
    info->device = e->devices[static_cast<size_t>(index)];
    *out = info;
    return ok();
}
IC4SIM_EXPORT bool ic4_devenum_update_interface_list(IC4_DEVICE_ENUM* e) {
    if (e == nullptr) return fail(kInvalidParam, "null argument");
    State& s = state();
    std::lock_guard lock(s.mutex);
    e->interfaces = s.file.interfaces;
    return ok();
}
IC4SIM_EXPORT int ic4_devenum_get_interface_count(const IC4_DEVICE_ENUM* e) {
    return e != nullptr ? static_cast<int>(e->interfaces.size()) : 0;
}
IC4SIM_EXPORT bool ic4_devenum_get_devitf(const IC4_DEVICE_ENUM* e, int index,
                                          IC4_INTERFACE** out) {
    if (e == nullptr || out == nullptr) return fail(kInvalidParam, "null argument");
    if (index < 0 || static_cast<size_t>(index) >= e->interfaces.size())
        return fail(kInvalidParam, "interface index out of range");
    auto* itf = new IC4_INTERFACE;
    itf->name = e->interfaces[static_cast<size_t>(index)];
    *out = itf;
    return ok();
}

IC4SIM_EXPORT void ic4_devinfo_unref(IC4_DEVICE_INFO* d) {
    unref(d);
}
IC4SIM_EXPORT const char* ic4_devinfo_get_model_name(const IC4_DEVICE_INFO* d) {
    return text_or_null(d->device->model);
}
IC4SIM_EXPORT const char* ic4_devinfo_get_serial(const IC4_DEVICE_INFO* d) {
    return text_or_null(d->device->serial);
}
IC4SIM_EXPORT const char* ic4_devinfo_get_unique_name(const IC4_DEVICE_INFO* d) {
    return text_or_null(d->device->unique_name);
}
IC4SIM_EXPORT const char* ic4_devinfo_get_user_id(const IC4_DEVICE_INFO* d) {
    return text_or_null(d->device->user_id);
}
IC4SIM_EXPORT const char* ic4_devinfo_get_version(const IC4_DEVICE_INFO* d) {
    return text_or_null(d->device->version);
}
IC4SIM_EXPORT bool ic4_devinfo_get_devitf(const IC4_DEVICE_INFO* d, IC4_INTERFACE** out) {
    if (d == nullptr || out == nullptr) return fail(kInvalidParam, "null argument");
    auto* itf = new IC4_INTERFACE;
    itf->name = d->device->interface;
    *out = itf;
    return ok();
}
IC4SIM_EXPORT void ic4_devitf_unref(IC4_INTERFACE* i) {
    unref(i);
}
IC4SIM_EXPORT const char* ic4_devitf_get_display_name(const IC4_INTERFACE* i) {
    return text_or_null(i->name);
}
IC4SIM_EXPORT const char* ic4_devitf_get_tl_name(const IC4_INTERFACE* i) {
    return text_or_null(i->name);
}

// ---- grabber -----------------------------------------------------------------

IC4SIM_EXPORT bool ic4_grabber_create(IC4_GRABBER** out) {
    if (out == nullptr) return fail(kInvalidParam, "null argument");
    if (!require_init()) return false;
    *out = new IC4_GRABBER;
    return ok();
}

IC4SIM_EXPORT bool ic4_grabber_stream_stop(IC4_GRABBER* g) {
    if (g == nullptr) return fail(kInvalidParam, "null argument");
    if (g->sink == nullptr) return fail(kInvalidOperation, "No stream is set up");
    g->sink->device.reset();
    unref(g->sink);
    g->sink = nullptr;
    return ok();
}

IC4SIM_EXPORT bool ic4_grabber_device_close(IC4_GRABBER* g) {
    if (g == nullptr) return fail(kInvalidParam, "null argument");
    if (!g->device) return fail(kInvalidOperation, "No device is open");
    if (g->sink != nullptr) ic4_grabber_stream_stop(g);
    {
        std::lock_guard lock(g->device->mutex);
        g->device->open = false;
    }
    g->device.reset();
    return ok();
}

IC4SIM_EXPORT void ic4_grabber_unref(IC4_GRABBER* g) {
    if (g != nullptr && g->refs == 1 && g->device) ic4_grabber_device_close(g);
    unref(g);
}

IC4SIM_EXPORT bool ic4_grabber_device_open(IC4_GRABBER* g, IC4_DEVICE_INFO* d) {
    if (g == nullptr || d == nullptr) return fail(kInvalidParam, "null argument");
    if (g->device) return fail(kInvalidOperation, "The grabber already has an open device");
    {
        std::lock_guard lock(d->device->mutex);
        if (d->device->open) return fail(kDeviceError, "Device is in use by another program");
        d->device->open = true;
    }
    g->device = d->device;
    return ok();
}

IC4SIM_EXPORT bool ic4_grabber_device_get_property_map(IC4_GRABBER* g, IC4_PROPERTY_MAP** out) {
    if (g == nullptr || out == nullptr) return fail(kInvalidParam, "null argument");
    if (!g->device) return fail(kInvalidOperation, "No device is open");
    auto* map = new IC4_PROPERTY_MAP;
    map->device = g->device;
    *out = map;
    return ok();
}

IC4SIM_EXPORT bool ic4_grabber_stream_setup(IC4_GRABBER* g, IC4_SINK* sink, IC4_DISPLAY*,
                                            bool start_acquisition) {
    if (g == nullptr || sink == nullptr) return fail(kInvalidParam, "null argument");
    if (!g->device) return fail(kInvalidOperation, "No device is open");
    if (g->sink != nullptr) return fail(kInvalidOperation, "A stream is already set up");
    if (!start_acquisition) return fail(kUnknown, "substitute: acquisition must start at once");
    ++sink->refs;
    g->sink = sink;
    sink->device = g->device;
    sink->snaps = 0;
    sink->next_frame = Clock::now();
    return ok();
}

// ---- properties --------------------------------------------------------------

IC4SIM_EXPORT void ic4_propmap_unref(IC4_PROPERTY_MAP* m) {
    unref(m);
}
IC4SIM_EXPORT bool ic4_propmap_set_value_int64(IC4_PROPERTY_MAP* m, const char* name,
                                               int64_t value) {
    return set_property(m, name, json(value));
}
IC4SIM_EXPORT bool ic4_propmap_set_value_double(IC4_PROPERTY_MAP* m, const char* name,
                                                double value) {
    return set_property(m, name, json(value));
}
IC4SIM_EXPORT bool ic4_propmap_set_value_bool(IC4_PROPERTY_MAP* m, const char* name, bool value) {
    return set_property(m, name, json(value));
}
IC4SIM_EXPORT bool ic4_propmap_set_value_string(IC4_PROPERTY_MAP* m, const char* name,
                                                const char* value) {
    if (value == nullptr) return fail(kInvalidParam, "null argument");
    return set_property(m, name, json(std::string(value)));
}
IC4SIM_EXPORT bool ic4_propmap_get_value_int64(IC4_PROPERTY_MAP* m, const char* name,
                                               int64_t* out) {
    const std::optional<json> v = property_value(m, name);
    if (!v || !v->is_number() || out == nullptr)
        return fail(kFeatureNotFound,
                    std::string("Property '") + (name ? name : "") + "' not readable");
    *out = static_cast<int64_t>(v->get<double>());
    return ok();
}
IC4SIM_EXPORT bool ic4_propmap_get_value_double(IC4_PROPERTY_MAP* m, const char* name,
                                                double* out) {
    const std::optional<json> v = property_value(m, name);
    if (!v || !v->is_number() || out == nullptr)
        return fail(kFeatureNotFound,
                    std::string("Property '") + (name ? name : "") + "' not readable");
    *out = v->get<double>();
    return ok();
}

// ---- sink and buffers --------------------------------------------------------

IC4SIM_EXPORT bool ic4_snapsink_create(IC4_SINK** out, const IC4_SNAPSINK_CONFIG* config) {
    if (out == nullptr) return fail(kInvalidParam, "null argument");
    if (!require_init()) return false;
    auto* sink = new IC4_SINK;
    if (config != nullptr && config->pixel_formats != nullptr)
        sink->formats.assign(config->pixel_formats,
                             config->pixel_formats + config->num_pixel_formats);
    *out = sink;
    return ok();
}
IC4SIM_EXPORT void ic4_sink_unref(IC4_SINK* s) {
    unref(s);
}

IC4SIM_EXPORT bool ic4_snapsink_snap_single(const IC4_SINK* sink, IC4_IMAGE_BUFFER** out,
                                            int64_t timeout_ms) {
    if (sink == nullptr || out == nullptr) return fail(kInvalidParam, "null argument");
    *out = nullptr;
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        s.last_timeout_ms = timeout_ms;
    }
    std::shared_ptr<Device> device = sink->device;
    if (!device) return fail(kInvalidOperation, "The sink is not connected to a running stream");
    const long number = ++sink->snaps;
    if (device->late_frames.count(number) != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
        return fail(kTimeout,
                    "Timeout elapsed: no image within " + std::to_string(timeout_ms) + " ms");
    }

    // The camera's own pace: one frame per period of its frame rate.
    const double fps = std::max(0.1, number_property(*device, "AcquisitionFrameRate", 30.0));
    const auto period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
    const Clock::time_point now = Clock::now();
    if (sink->next_frame > now) std::this_thread::sleep_until(sink->next_frame);
    sink->next_frame = std::max(sink->next_frame, now) + period;

    const Clock::time_point started = Clock::now();
    const int width = static_cast<int>(number_property(*device, "Width", 720));
    const int height = static_cast<int>(number_property(*device, "Height", 540));
    const cv::Mat scene = scene_frame(*device, width, height);
    auto* buffer = new IC4_IMAGE_BUFFER;
    int format = device->pixel_format;
    cv::Mat pixels;
    if (format == IC4_PIXEL_FORMAT_Mono8)
        cv::cvtColor(scene, pixels, cv::COLOR_BGR2GRAY);
    else if (format == IC4_PIXEL_FORMAT_BGRa8)
        cv::cvtColor(scene, pixels, cv::COLOR_BGR2BGRA);
    else
        pixels = scene;
    if (device->broken_frames.count(number) != 0) format = 0x01100003;  // a 10-bit grey
    buffer->pitch = static_cast<ptrdiff_t>(pixels.step[0]);
    buffer->pixels.assign(pixels.datastart, pixels.dataend);
    buffer->type = {static_cast<IC4_PIXEL_FORMAT>(format), static_cast<uint32_t>(pixels.cols),
                    static_cast<uint32_t>(pixels.rows)};
    *out = buffer;
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        s.last_snap_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    }
    return ok();
}

IC4SIM_EXPORT void ic4_imagebuffer_unref(IC4_IMAGE_BUFFER* b) {
    unref(b);
}
IC4SIM_EXPORT void* ic4_imagebuffer_get_ptr(const IC4_IMAGE_BUFFER* b) {
    // The SDK hands out writable pixels of a const buffer.
    return b != nullptr ? const_cast<unsigned char*>(b->pixels.data()) : nullptr;
}
IC4SIM_EXPORT ptrdiff_t ic4_imagebuffer_get_pitch(const IC4_IMAGE_BUFFER* b) {
    return b != nullptr ? b->pitch : 0;
}
IC4SIM_EXPORT bool ic4_imagebuffer_get_image_type(const IC4_IMAGE_BUFFER* b, IC4_IMAGE_TYPE* out) {
    if (b == nullptr || out == nullptr) return fail(kInvalidParam, "null argument");
    *out = b->type;
    return ok();
}

// Each SDK function above has exactly the type the programs bind it with.
#define IC4SIM_SAME_TYPE(name, type) static_assert(std::is_same_v<decltype(&::name), type>);
IC4_C_FUNCTIONS(IC4SIM_SAME_TYPE)
#undef IC4SIM_SAME_TYPE

// ---- for tests ---------------------------------------------------------------

// Reads the device file again and forgets counters and writes. With
// `initialized` the library counts as initialised already (as when this process
// initialised it before), else it waits for ic4_init_library again.
IC4SIM_EXPORT void ic4sim_reset(int initialized) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    read_device_file(s, initialized != 0);
}
IC4SIM_EXPORT int ic4sim_outstanding_buffers() {
    return g_buffers.load();
}
// Device lists still waiting out their delay.
IC4SIM_EXPORT int ic4sim_device_lists_in_flight() {
    return g_lists_in_flight.load();
}
IC4SIM_EXPORT int ic4sim_outstanding_objects() {
    return g_objects.load();
}
IC4SIM_EXPORT int ic4sim_init_calls() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.init_calls;
}
IC4SIM_EXPORT int64_t ic4sim_last_snap_timeout_ms() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.last_timeout_ms;
}
// Milliseconds the last successful snap spent producing its buffer (pacing excluded).
IC4SIM_EXPORT double ic4sim_last_snap_ms() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.last_snap_ms;
}
// The property writes since the last reset, one per line ("ExposureAuto=string:Off ok").
// Copies at most `size` bytes with a terminating NUL; gives the length needed.
IC4SIM_EXPORT size_t ic4sim_write_log(char* out, size_t size) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    std::string text;
    for (const std::string& line : s.writes) text += line + "\n";
    if (out != nullptr && size > 0) {
        const size_t n = std::min(size - 1, text.size());
        std::memcpy(out, text.data(), n);
        out[n] = '\0';
    }
    return text.size() + 1;
}
