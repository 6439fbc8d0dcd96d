#pragma once
// The software frame-rate limit of the camera view: how long to wait after a
// frame that took `elapsed_s` to show, for at most `limit_fps` frames a
// second. A limit of 0 or less is none; a limit below one frame a second is
// taken as one, so that no wait outlasts a second (the view waits on its stop
// event, which ends the wait at once).
#include <algorithm>

namespace camaralumo {

inline double frame_rate_pause_s(double limit_fps, double elapsed_s) {
    if (!(limit_fps > 0)) return 0.0;
    const double period = 1.0 / std::max(1.0, limit_fps);
    return std::max(0.0, period - elapsed_s);
}

}  // namespace camaralumo
