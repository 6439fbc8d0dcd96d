#pragma once
// The camera view's QR hook: the scanner of qr_scan.h fed by the view's frames.
#include <functional>
#include <opencv2/core/mat.hpp>

#include "runtime/cnc_monitor.h"

namespace camaralumo {

// The camera view's QR hook for `monitor`: one scanner for the monitor's life
// (the tokens outlive a closed view), with the exchange files beside the
// monitor's configuration file and its current settings.
std::function<void(const cv::Mat&, CNCMonitor&)> qr_frame_hook(CNCMonitor& monitor);

}  // namespace camaralumo
