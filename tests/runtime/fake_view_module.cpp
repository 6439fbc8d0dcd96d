// Stand-ins for the camera view module, built in several forms from this file:
// FAKE_VIEW_VERSION is the version the entry accepts, FAKE_VIEW_NO_ENTRY leaves
// the entry out, FAKE_VIEW_EMPTY hands back no view, FAKE_VIEW_OTHER_BUILD
// exports the identity of another build and FAKE_VIEW_NO_IDENTITY none. The
// view's loop sets the stop event it is given and counts its runs into the
// answer of the measurement, so a test sees that both came from this module.
// Each load runs the module's start-up code, which adds a line to the file
// that $FAKE_VIEW_LOAD_LOG names.
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "runtime/view_module.h"

#define FAKE_VIEW_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
struct LoadRecord {
    LoadRecord() {
        if (const char* log = std::getenv("FAKE_VIEW_LOAD_LOG")) {
            if (std::FILE* out = std::fopen(log, "a")) {
                std::fputs("cargado\n", out);
                std::fclose(out);
            }
        }
    }
} load_record;
}  // namespace

#if defined(FAKE_VIEW_OTHER_BUILD)
// The same module of a build whose monitor is larger.
FAKE_VIEW_EXPORT const camaralumo::ModuleIdentity camaralumo_module_identity =
    camaralumo::make_module_identity("camaralumo_view",
                                     {{"CNCMonitor", sizeof(camaralumo::CNCMonitor) + 8}});
#elif !defined(FAKE_VIEW_NO_IDENTITY)
FAKE_VIEW_EXPORT const camaralumo::ModuleIdentity camaralumo_module_identity =
    camaralumo::view_module_identity();
#endif

#ifndef FAKE_VIEW_NO_ENTRY
FAKE_VIEW_EXPORT int camaralumo_view_module_open(int version, camaralumo::CNCMonitor*,
                                                 camaralumo::ViewModuleParts* parts) {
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
