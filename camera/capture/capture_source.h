#pragma once
// CaptureSource: the one interface of every camera source, its ordered
// diagnostic map CaptureInfo, and the two free operations that work on any
// source (apply_capture_controls, capture_info).
#include <opencv2/core/mat.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "camera/capture/capture_error.h"
#include "camera/capture/capture_info.h"

namespace camaralumo {

struct ControlFlags {
    bool exposure = false;
    bool gain = false;
};

// One frame: ok and a frame, or (false, empty).
struct FrameRead {
    bool ok = false;
    cv::Mat frame;
};

class CaptureSource {
  public:
    virtual ~CaptureSource() = default;

    virtual bool isOpened() = 0;
    // Never throws for network, time-out or decoding trouble: gives (false, empty).
    virtual FrameRead read() = 0;
    // 0.0 for identifiers the source does not know.
    virtual double get(int property) = 0;
    virtual bool set(int property, double value) = 0;
    // Exposure in ms and gain in dB, NaN meaning automatic. nullopt: the source
    // has no control operation of its own (apply_capture_controls then uses set).
    virtual std::optional<ControlFlags> apply_controls(double exposure_ms, double gain_db);
    virtual CaptureInfo info() = 0;
    virtual void release() = 0;

    // "ic4", "leuze_tcp", ...; empty when the source has no name.
    virtual std::string backend_name() const = 0;
    // Text of the last failure of a network source (empty after a success);
    // nullopt for sources that do not keep one. Safe to call from any thread.
    virtual std::optional<std::string> last_error() const { return std::nullopt; }
};

// The source's own controls when it has them; otherwise set() of exposure (ms,
// unchanged) and gain for the values that are numbers.
ControlFlags apply_capture_controls(CaptureSource& source, double exposure_ms, double gain_db);

// The source's info(); when that fails, backend, resolution and fps from the
// source's name and get(). Never throws.
CaptureInfo capture_info(CaptureSource& source);

// backend_name(), or "desconocido" for a source without one.
std::string backend_name_or_unknown(const CaptureSource& source);

}  // namespace camaralumo
