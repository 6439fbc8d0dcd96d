// Stand-ins for the camera view module, built in several forms from this file:
// FAKE_VIEW_VERSION is the version the entry accepts, FAKE_VIEW_NO_ENTRY leaves
// the entry out, FAKE_VIEW_EMPTY hands back no view. The view's loop sets the
// stop event it is given and counts its runs into the answer of the measurement,
// so a test sees that both came from this module.
#include <atomic>

#include "runtime/view_module.h"

#ifndef FAKE_VIEW_NO_ENTRY
extern "C" __attribute__((visibility("default"))) int camaralumo_view_module_open(
    int version, camaralumo::CNCMonitor*, camaralumo::ViewModuleParts* parts) {
    if (version != FAKE_VIEW_VERSION) return FAKE_VIEW_VERSION;
#ifndef FAKE_VIEW_EMPTY
    static std::atomic<int> runs{0};
    parts->camera_loop = [](camaralumo::Event& stop) {
        ++runs;
        stop.set();
    };
    parts->measure = [] { return camaralumo::MarkOffset{12.5, static_cast<double>(runs)}; };
#else
    (void)parts;
#endif
    return 0;
}
#endif
