#pragma once
// The camera view of CNCMonitor: the camera loop on its own thread (lease,
// source, recorder, the window "Arvent Camara", and per frame: publish, QR
// hook, drawing, show, record, frame-rate limit) and the measurement of one
// mark in the newest published frame. `install_camera_view` plugs both into
// the monitor.
#include <functional>
#include <memory>
#include <opencv2/core/mat.hpp>
#include <string>
#include <vector>

#include "camera/capture/capture_source.h"
#include "camera/vision/circle_detection.h"
#include "runtime/cnc_monitor.h"
#include "runtime/view/evidence_writer.h"
#include "runtime/view/settled_mark.h"

namespace camaralumo {

// Plug-in points for features built on the view.
struct ViewHooks {
    // QR scan requests: called on the camera thread with every raw frame, after
    // it was published and before anything is drawn on it. The monitor gives
    // what a reading needs: `cfg` (scale), `_cam_ini_path` (where the request
    // and result files live) and `_registration_vector`. A failure escaping the
    // hook ends the view, which logs it. Empty: nothing is done.
    std::function<void(const cv::Mat& frame, CNCMonitor& monitor)> qr_frame;
    // Manual selection among two or more accepted circles: called on the
    // command loop's thread with the measured frame, its (at most four) largest
    // circles and the camera window's title; answers the chosen centre's offset
    // as the operator picked it (no registration mapping), or 9999, 9999. Its
    // window calls must go through WindowThread. Empty: 9999, 9999.
    std::function<MarkOffset(const cv::Mat& frame, const std::vector<Circle>& circles,
                             const std::string& window)>
        select_circle;
};

class CameraView {
  public:
    explicit CameraView(CNCMonitor& monitor, ViewHooks hooks = {});

    // The view until `stop_evt` is set, the window is closed or a failure;
    // always ends with the camera, the recorder, the windows and the lease
    // released and the latest frame gone.
    void camera_loop(Event& stop_evt);

    // The offset of the one mark in the newest published frame: millimetres,
    // pixels with a scale of 0, or 9999, 9999. With an evidence folder set,
    // the frame and what was found are handed to the background writer.
    MarkOffset measure();

  private:
    // One frame, as it comes. `trace` gets what the answer rests on.
    MarkOffset measure_once(EvidenceRecord& trace);
    // Consecutive fresh frames until the picture settles (asentamiento_*).
    MarkOffset measure_settled(const SettleSettings& settle, EvidenceRecord& trace);
    // A pixel centre's offset from the image centre, mapped and scaled.
    MarkOffset offset_of(const cv::Mat& frame, PixelCentre centre, EvidenceRecord& trace) const;
    // The operator's pick among the (at most four) largest accepted circles.
    MarkOffset select_among(const cv::Mat& frame, const DetectionResult& found);

    CNCMonitor& monitor_;
    ViewHooks hooks_;
    std::unique_ptr<EvidenceWriter> evidence_;  // made when first needed
};

// Makes `monitor` open this view for the camera command and measure with it.
// The view lives as long as the monitor keeps the loops.
void install_camera_view(CNCMonitor& monitor, ViewHooks hooks = {});

// A capture information map as the log shows it: {'key': value, ...}.
std::string capture_info_repr(const CaptureInfo& info);

// Where the window goes so that an image of `image` size at `wanted` lies
// within `screen`: x into [screen x, screen x + max(0, screen width - image
// width)], y likewise.
cv::Point clamp_to_screen(cv::Point wanted, cv::Size image, const cv::Rect& screen);

}  // namespace camaralumo
