#pragma once
// The quality settings that the monitor hands to circle detection (`qc`), built
// from the qc_* keys at construction and at every reload, plus the switch of
// the metrics text in the camera view, which detection itself does not use.
#include "camera/core/runtime_config.h"
#include "camera/vision/quality_settings.h"

namespace camaralumo {

struct QualityControl {
    QualitySettings quality;
    long long debug_overlay = 0;   // non-zero: the view writes each circle's metrics
    bool refine_subpixel = false;  // measure at the sub-pixel centre of the mark
};

QualityControl quality_from_config(const RuntimeConfig& cfg);

}  // namespace camaralumo
