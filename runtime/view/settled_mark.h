#pragma once
// Settling before measuring: a gantry still ringing from its move, or a frame
// exposed during it, shows the mark pixels away from where it rests. With
// settling on, a measurement looks at consecutive fresh frames until N in a
// row show exactly one accepted mark and their centres agree within a
// tolerance, and answers the mean of those N centres.
#include <deque>
#include <functional>

#include "camera/core/runtime_config.h"

namespace camaralumo {

struct SettleSettings {
    int frames = 0;  // 0: off, measure the one frame as it comes
    double tolerance_px = 0.5;
    double timeout_s = 1.5;

    bool on() const { return frames > 0; }
};

// asentamiento_frames (1 counts as 2: a single frame cannot agree with
// anything), asentamiento_tolerancia_px, asentamiento_timeout_ms.
SettleSettings settle_settings(const RuntimeConfig& cfg);

struct PixelCentre {
    double x = 0;
    double y = 0;
};

// The last N centres seen in a row; broken by a frame without exactly one mark.
class SettleRun {
  public:
    SettleRun(int frames, double tolerance_px);
    void add(PixelCentre centre);
    void clear() { centres_.clear(); }
    // N centres whose pairwise distances are all within the tolerance.
    bool settled() const;
    PixelCentre mean() const;
    // Largest distance between two centres of the run (0 with fewer than two).
    double spread() const;
    int size() const { return static_cast<int>(centres_.size()); }

  private:
    size_t frames_;
    double tolerance_px_;
    std::deque<PixelCentre> centres_;
};

// What one frame showed.
struct FrameLook {
    bool frame = false;  // false: no frame (the view closed)
    int accepted = 0;    // circles that passed the quality tests
    PixelCentre centre;  // of the one accepted circle
};

struct SettleOutcome {
    enum class Kind { settled, several, no_mark, timed_out, no_frame };
    Kind kind = Kind::no_frame;
    PixelCentre mean;     // settled: the mean of the N centres
    double spread = 0;    // timed_out: the spread of the last run
    int run = 0;          // timed_out: how many frames in a row showed one mark
    int frames_seen = 0;  // frames looked at
};

// Looks at the newest frame with `look`, and while the picture has not
// settled waits with `wait_next(seconds left)` for a newer one (false: none
// came), until `settings.timeout_s` on `clock` (seconds) has passed. Several
// marks end it at once, as the caller hands them to the operator.
SettleOutcome settle_mark(const SettleSettings& settings, const std::function<FrameLook()>& look,
                          const std::function<bool(double)>& wait_next,
                          const std::function<double()>& clock);

}  // namespace camaralumo
