#include "camera/capture/ic4_capture.h"

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "camera/capture/config_values.h"
#include "camera/core/ini_document.h"
#include "camera/core/logger.h"
#include "camera/platform/environment.h"
#include "camera/text/ascii_text.h"

namespace camaralumo {

namespace cfg = capture_config;

double ic4_exposure_us(double exposure_ms) {
    return std::max(1.0, exposure_ms * 1000.0);
}

namespace {

// The device the configuration asks for, or a CaptureError saying which is missing.
size_t choose_device(const std::vector<Ic4Device>& devices, const RuntimeConfig& config) {
    const std::string serial = ascii_lower(trim(cfg::text(config, "device_serial")));
    if (!serial.empty()) {
        for (size_t i = 0; i < devices.size(); ++i)
            if (ascii_lower(devices[i].record.serial) == serial) return i;
        throw CaptureError("IC4: no existe una camara con serie '" + serial + "'");
    }
    const std::string name = ascii_lower(trim(cfg::text(config, "device_name")));
    if (!name.empty()) {
        for (size_t i = 0; i < devices.size(); ++i) {
            const Ic4DeviceRecord& r = devices[i].record;
            const std::string haystack =
                ascii_lower(r.model + " " + r.unique_name + " " + r.user_id);
            if (haystack.find(name) != std::string::npos) return i;
        }
        throw CaptureError("IC4: no existe una camara que contenga '" + name + "'");
    }
    const long long index = std::max(0LL, cfg::whole(config, "device_index", 0));
    return static_cast<size_t>(index) < devices.size() ? static_cast<size_t>(index) : 0;
}

}  // namespace

IC4Capture::IC4Capture(const RuntimeConfig& config) : IC4Capture(config, ic4_sdk()) {}

IC4Capture::IC4Capture(const RuntimeConfig& config, ic4::Library& sdk) : sdk_(sdk) {
    const ic4::Functions& c = sdk_.c();
    std::vector<Ic4Device> devices = enumerate_ic4_devices(sdk_);
    if (devices.empty()) throw CaptureError(ic4_no_devices_message(sdk_));
    Ic4Device& device = devices[choose_device(devices, config)];
    device_ = device.record;

    IC4_GRABBER* grabber = nullptr;
    sdk_.check(c.ic4_grabber_create(&grabber), "ic4_grabber_create");
    grabber_ = ic4::Ref<IC4_GRABBER>(grabber, c.ic4_grabber_unref);
    sdk_.check(c.ic4_grabber_device_open(grabber, device.info.get()), "ic4_grabber_device_open");
    // From here a failure must close the device again: the destructor does not
    // run for a half-built source.
    try {
        IC4_PROPERTY_MAP* map = nullptr;
        sdk_.check(c.ic4_grabber_device_get_property_map(grabber, &map),
                   "ic4_grabber_device_get_property_map");
        map_ = ic4::Ref<IC4_PROPERTY_MAP>(map, c.ic4_propmap_unref);

        timeout_ms_ = std::max<int64_t>(50, cfg::whole(config, "ic4_timeout_ms", 1000));
        requested_fps_ = std::max(1.0, cfg::real(config, "fps", 30.0));
        const long long width = cfg::whole(config, "width", 720);
        const long long height = cfg::whole(config, "height", 540);

        // The camera keeps its own value for whatever it refuses.
        write_int(IC4_PROPID_WIDTH, width);
        write_int(IC4_PROPID_HEIGHT, height);
        write_double(IC4_PROPID_ACQUISITION_FRAME_RATE, requested_fps_);

        const double exposure_ms = cfg::real(config, "exposure_ms", std::nan(""));
        if (std::isnan(exposure_ms)) {
            set_auto(IC4_PROPID_EXPOSURE_AUTO, true);
        } else {
            // Written even when the camera has no automatic mode to switch off.
            set_auto(IC4_PROPID_EXPOSURE_AUTO, false);
            write_exposure_ms(exposure_ms);
        }
        const double gain_db = cfg::real(config, "gain_db", std::nan(""));
        if (std::isnan(gain_db)) {
            set_auto(IC4_PROPID_GAIN_AUTO, true);
        } else {
            set_auto(IC4_PROPID_GAIN_AUTO, false);
            write_double(IC4_PROPID_GAIN, gain_db);
        }

        const IC4_PIXEL_FORMAT formats[] = {IC4_PIXEL_FORMAT_BGR8};
        IC4_SNAPSINK_CONFIG sink_config{};
        sink_config.pixel_formats = formats;
        sink_config.num_pixel_formats = 1;
        IC4_SINK* sink = nullptr;
        sdk_.check(c.ic4_snapsink_create(&sink, &sink_config), "ic4_snapsink_create");
        sink_ = ic4::Ref<IC4_SINK>(sink, c.ic4_sink_unref);
        sdk_.check(c.ic4_grabber_stream_setup(grabber, sink, nullptr, true),
                   "ic4_grabber_stream_setup");

        width_ = static_cast<int>(read_int(IC4_PROPID_WIDTH).value_or(width));
        height_ = static_cast<int>(read_int(IC4_PROPID_HEIGHT).value_or(height));
    } catch (...) {
        release();
        throw;
    }
}

IC4Capture::~IC4Capture() {
    release();
}

bool IC4Capture::write_int(const char* property, int64_t value) {
    return sdk_.c().ic4_propmap_set_value_int64(map_.get(), property, value);
}

bool IC4Capture::write_double(const char* property, double value) {
    return sdk_.c().ic4_propmap_set_value_double(map_.get(), property, value);
}

std::optional<int64_t> IC4Capture::read_int(const char* property) {
    int64_t value = 0;
    if (closed_ || !sdk_.c().ic4_propmap_get_value_int64(map_.get(), property, &value))
        return std::nullopt;
    return value;
}

std::optional<double> IC4Capture::read_double(const char* property) {
    double value = 0.0;
    if (closed_ || !sdk_.c().ic4_propmap_get_value_double(map_.get(), property, &value))
        return std::nullopt;
    return value;
}

bool IC4Capture::write_exposure_ms(double exposure_ms) {
    return write_double(IC4_PROPID_EXPOSURE_TIME, ic4_exposure_us(exposure_ms));
}

bool IC4Capture::set_auto(const char* property, bool on) {
    const ic4::Functions& c = sdk_.c();
    IC4_PROPERTY_MAP* map = map_.get();
    const auto text = [&](const char* value) {
        return c.ic4_propmap_set_value_string(map, property, value);
    };
    if (on) {
        return text("Continuous") || text("On") ||
               c.ic4_propmap_set_value_bool(map, property, true) ||
               c.ic4_propmap_set_value_int64(map, property, 1);
    }
    return text("Off") || c.ic4_propmap_set_value_bool(map, property, false) ||
           c.ic4_propmap_set_value_int64(map, property, 0);
}

FrameRead IC4Capture::read() {
    if (closed_) return {};
    const ic4::Functions& c = sdk_.c();
    IC4_IMAGE_BUFFER* raw = nullptr;
    // The buffer goes back to the SDK when this handle goes, whatever happens.
    ic4::Ref<IC4_IMAGE_BUFFER> buffer;
    try {
        const bool snapped = c.ic4_snapsink_snap_single(sink_.get(), &raw, timeout_ms_);
        buffer = ic4::Ref<IC4_IMAGE_BUFFER>(raw, c.ic4_imagebuffer_unref);
        sdk_.check(snapped, "ic4_snapsink_snap_single");
        if (raw == nullptr) return {};
        IC4_IMAGE_TYPE type{};
        sdk_.check(c.ic4_imagebuffer_get_image_type(raw, &type), "ic4_imagebuffer_get_image_type");
        const void* pixels = c.ic4_imagebuffer_get_ptr(raw);
        const ptrdiff_t pitch = c.ic4_imagebuffer_get_pitch(raw);
        if (pixels == nullptr || type.width == 0 || type.height == 0) return {};
        int cv_type = 0;
        int code = -1;  // colour conversion, or -1 for a plain copy
        switch (type.pixel_format) {
            case IC4_PIXEL_FORMAT_BGR8:
                cv_type = CV_8UC3;
                break;
            case IC4_PIXEL_FORMAT_Mono8:
                cv_type = CV_8UC1;
                code = cv::COLOR_GRAY2BGR;
                break;
            case IC4_PIXEL_FORMAT_BGRa8:
                cv_type = CV_8UC4;
                code = cv::COLOR_BGRA2BGR;
                break;
            default:
                throw ic4::SdkError("formato de pixel no soportado 0x" +
                                    cv::format("%08x", static_cast<unsigned>(type.pixel_format)));
        }
        const int w = static_cast<int>(type.width);
        const int h = static_cast<int>(type.height);
        const size_t row_bytes = static_cast<size_t>(w) * CV_ELEM_SIZE(cv_type);
        if (pitch < 0 || static_cast<size_t>(pitch) < row_bytes)
            throw ic4::SdkError("paso de linea invalido " + std::to_string(pitch));
        const cv::Mat view(h, w, cv_type, const_cast<void*>(pixels), static_cast<size_t>(pitch));
        cv::Mat frame;
        if (code < 0)
            view.copyTo(frame);
        else
            cv::cvtColor(view, frame, code);
        buffer.reset();

        width_ = frame.cols;
        height_ = frame.rows;
        rate_.add();
        return {true, std::move(frame)};
    } catch (const std::exception& e) {
        logger().debug("IC4 no entrego frame: {}", e.what());
        return {};
    }
}

double IC4Capture::get(int property) {
    switch (property) {
        case cv::CAP_PROP_FRAME_WIDTH:
            return width_;
        case cv::CAP_PROP_FRAME_HEIGHT:
            return height_;
        case cv::CAP_PROP_FPS:
            return rate_.measured() > 0 ? rate_.measured() : requested_fps_;
        case cv::CAP_PROP_EXPOSURE:
            return read_double(IC4_PROPID_EXPOSURE_TIME).value_or(0.0) / 1000.0;
        case cv::CAP_PROP_GAIN:
            return read_double(IC4_PROPID_GAIN).value_or(0.0);
        default:
            return 0.0;
    }
}

bool IC4Capture::set(int property, double value) {
    if (closed_) return false;
    if (property == cv::CAP_PROP_EXPOSURE) return write_exposure_ms(value);
    if (property == cv::CAP_PROP_GAIN) return write_double(IC4_PROPID_GAIN, value);
    return false;
}

std::optional<ControlFlags> IC4Capture::apply_controls(double exposure_ms, double gain_db) {
    ControlFlags flags;
    if (closed_) return flags;
    // Live changes write a value only once the automatic mode is off.
    if (std::isnan(exposure_ms))
        flags.exposure = set_auto(IC4_PROPID_EXPOSURE_AUTO, true);
    else
        flags.exposure =
            set_auto(IC4_PROPID_EXPOSURE_AUTO, false) && write_exposure_ms(exposure_ms);
    if (std::isnan(gain_db))
        flags.gain = set_auto(IC4_PROPID_GAIN_AUTO, true);
    else
        flags.gain =
            set_auto(IC4_PROPID_GAIN_AUTO, false) && write_double(IC4_PROPID_GAIN, gain_db);
    return flags;
}

CaptureInfo IC4Capture::info() {
    CaptureInfo out;
    out.set("backend", std::string("ic4"));
    out.set("model", device_.model);
    out.set("serial", device_.serial);
    out.set("unique_name", device_.unique_name);
    out.set("resolution", std::to_string(width_) + "x" + std::to_string(height_));
    out.set("fps", round_to(get(cv::CAP_PROP_FPS), 2));
    out.set("gentl_path", platform::get_environment_variable("GENICAM_GENTL64_PATH").value_or(""));
    return out;
}

void IC4Capture::release() {
    if (closed_) return;
    closed_ = true;
    const ic4::Functions& c = sdk_.c();
    if (grabber_) {
        // Failures here change nothing for the caller: the device is let go.
        c.ic4_grabber_stream_stop(grabber_.get());
        c.ic4_grabber_device_close(grabber_.get());
    }
    sink_.reset();
    map_.reset();
    grabber_.reset();
}

}  // namespace camaralumo
