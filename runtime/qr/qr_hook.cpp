#include "runtime/qr/qr_hook.h"

#include <memory>

#include "runtime/qr/qr_scan.h"

namespace camaralumo {

std::function<void(const cv::Mat&, CNCMonitor&)> qr_frame_hook(CNCMonitor& monitor) {
    auto scanner = std::make_shared<QrScanner>(monitor.camera_config_path().parent_path(),
                                               [&monitor] { return monitor.cfg.load(); });
    return [scanner](const cv::Mat& frame, CNCMonitor&) { scanner->_process_qr_frame(frame); };
}

}  // namespace camaralumo
