#pragma once
// Evidence of every measurement: the raw frame with what detection saw drawn
// on it (JPEG) and the same facts as JSON, written beside the answer by a
// background writer so that the machine never waits for a disk. The queue is
// bounded; a full queue or a failing folder drops the record with one warning
// until writing works again. Beyond the maximum, the oldest records go.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <opencv2/core/mat.hpp>
#include <optional>
#include <string>

#include "camera/core/runtime_config.h"
#include "camera/vision/detection_result.h"
#include "runtime/cnc_monitor.h"
#include "runtime/daemon_thread.h"
#include "runtime/view/settled_mark.h"

namespace camaralumo {

struct EvidenceSettings {
    std::filesystem::path folder;  // empty: off
    size_t max_records = 500;

    bool on() const { return !folder.empty(); }
};

// carpeta_evidencias (relative: from the program folder), evidencias_max.
EvidenceSettings evidence_settings(const RuntimeConfig& cfg);

// One measurement as it was answered.
struct EvidenceRecord {
    cv::Mat frame;                      // the raw frame measured (shared, never written to)
    DetectionResult found;              // on that frame
    std::string outcome;                // how the answer came about, e.g. "una marca", "asentada"
    std::optional<PixelCentre> centre;  // the centre measured, pixels of the frame
    std::optional<PixelCentre> offset_px;  // its offset from the image centre, image axes
    MarkOffset answer;                     // as written to the machine
    double scale = 0;                      // pixels per millimetre (0: answer in pixels)
    int frames = 1;                        // frames the answer rests on
    double spread_px = 0;                  // settling: spread of those frames
    std::string job;                       // the loaded job's file name, empty when none
    std::chrono::system_clock::time_point time = std::chrono::system_clock::now();
};

// File names of a record: evidencia_<local time to the millisecond>_<number>.
std::string evidence_base_name(std::chrono::system_clock::time_point time, unsigned long long n);

// The JSON text of a record; `image` is the JPEG's file name.
std::string evidence_json(const EvidenceRecord& r, const std::string& image);

// The frame with the detection drawn on it and the facts written in a corner.
cv::Mat evidence_image(const EvidenceRecord& r);

class EvidenceWriter {
  public:
    explicit EvidenceWriter(size_t queue_capacity = 16);
    // Ends the writer thread once it has written what is queued (it runs on
    // detached when that takes long).
    ~EvidenceWriter();
    EvidenceWriter(const EvidenceWriter&) = delete;
    EvidenceWriter& operator=(const EvidenceWriter&) = delete;

    // Queues a record for `settings.folder` without waiting; false (and a
    // warning, once until a record is written again) when the queue is full.
    bool submit(EvidenceRecord record, const EvidenceSettings& settings);
    // Waits at most `seconds` until everything queued has been handled.
    bool wait_idle(double seconds);

    struct State;

  private:
    std::shared_ptr<State> state_;
    std::unique_ptr<DaemonThread> thread_;
};

}  // namespace camaralumo
