#pragma once
// IC4Capture: the "ic4" capture source, an industrial camera opened through the
// IC4 SDK with a snap sink that delivers blue-green-red frames.
#include <cstdint>
#include <optional>
#include <string>

#include "camera/capture/capture_source.h"
#include "camera/capture/frame_rate_meter.h"
#include "camera/capture/ic4_runtime.h"
#include "camera/core/runtime_config.h"

namespace camaralumo {

class IC4Capture : public CaptureSource {
  public:
    // Opens the configured camera (device_serial, else device_name, else
    // device_index) with the process's SDK; throws CaptureError or
    // ic4::SdkError with a text for people when no suitable device opens.
    explicit IC4Capture(const RuntimeConfig& config);
    IC4Capture(const RuntimeConfig& config, ic4::Library& sdk);
    ~IC4Capture() override;
    IC4Capture(const IC4Capture&) = delete;
    IC4Capture& operator=(const IC4Capture&) = delete;

    bool isOpened() override { return !closed_; }
    FrameRead read() override;
    double get(int property) override;
    bool set(int property, double value) override;
    std::optional<ControlFlags> apply_controls(double exposure_ms, double gain_db) override;
    CaptureInfo info() override;
    void release() override;
    std::string backend_name() const override { return "ic4"; }

    // Time-out of one snap in milliseconds (ic4_timeout_ms, at least 50).
    int64_t timeout_ms() const { return timeout_ms_; }

  private:
    // The automatic-mode rule: the values for "on" or "off" in their order,
    // each with its own type, until one is accepted.
    bool set_auto(const char* property, bool on);
    bool write_int(const char* property, int64_t value);
    bool write_double(const char* property, double value);
    std::optional<int64_t> read_int(const char* property);
    std::optional<double> read_double(const char* property);
    bool write_exposure_ms(double exposure_ms);

    ic4::Library& sdk_;
    Ic4DeviceRecord device_;
    ic4::Ref<IC4_GRABBER> grabber_;
    ic4::Ref<IC4_PROPERTY_MAP> map_;
    ic4::Ref<IC4_SINK> sink_;
    bool closed_ = false;
    int64_t timeout_ms_ = 1000;
    double requested_fps_ = 30.0;
    FrameRateMeter rate_;
    int width_ = 0;
    int height_ = 0;
};

// Exposure time in microseconds for a setting in milliseconds (at least 1 µs).
double ic4_exposure_us(double exposure_ms);

}  // namespace camaralumo
