#include "runtime/view/settled_mark.h"

#include <algorithm>
#include <cmath>

namespace camaralumo {

SettleSettings settle_settings(const RuntimeConfig& cfg) {
    SettleSettings s;
    const long long frames = cfg.whole("asentamiento_frames");
    s.frames = frames <= 0 ? 0 : static_cast<int>(std::max<long long>(2, frames));
    s.tolerance_px = cfg.real("asentamiento_tolerancia_px");
    s.timeout_s = static_cast<double>(cfg.whole("asentamiento_timeout_ms")) / 1000.0;
    return s;
}

SettleRun::SettleRun(int frames, double tolerance_px)
    : frames_(static_cast<size_t>(std::max(1, frames))), tolerance_px_(tolerance_px) {}

void SettleRun::add(PixelCentre centre) {
    centres_.push_back(centre);
    while (centres_.size() > frames_) centres_.pop_front();
}

bool SettleRun::settled() const {
    return centres_.size() == frames_ && spread() <= tolerance_px_;
}

PixelCentre SettleRun::mean() const {
    PixelCentre m;
    if (centres_.empty()) return m;
    for (const PixelCentre& c : centres_) {
        m.x += c.x;
        m.y += c.y;
    }
    const auto n = static_cast<double>(centres_.size());
    return {m.x / n, m.y / n};
}

double SettleRun::spread() const {
    double widest = 0;
    for (size_t i = 0; i < centres_.size(); ++i)
        for (size_t j = i + 1; j < centres_.size(); ++j)
            widest = std::max(
                widest, std::hypot(centres_[i].x - centres_[j].x, centres_[i].y - centres_[j].y));
    return widest;
}

SettleOutcome settle_mark(const SettleSettings& settings, const std::function<FrameLook()>& look,
                          const std::function<bool(double)>& wait_next,
                          const std::function<double()>& clock) {
    using Kind = SettleOutcome::Kind;
    SettleOutcome out;
    SettleRun run(settings.frames, settings.tolerance_px);
    const double deadline = clock() + settings.timeout_s;
    bool any_mark = false;
    for (;;) {
        const FrameLook seen = look();
        if (!seen.frame) {
            out.kind = Kind::no_frame;
            return out;
        }
        ++out.frames_seen;
        if (seen.accepted >= 2) {
            out.kind = Kind::several;
            return out;
        }
        if (seen.accepted == 1) {
            any_mark = true;
            run.add(seen.centre);
        } else {
            run.clear();
        }
        if (run.settled()) {
            out.kind = Kind::settled;
            out.mean = run.mean();
            return out;
        }
        const double left = deadline - clock();
        if (left <= 0 || !wait_next(left)) {
            out.kind = any_mark ? Kind::timed_out : Kind::no_mark;
            out.spread = run.spread();
            out.run = run.size();
            return out;
        }
    }
}

}  // namespace camaralumo
