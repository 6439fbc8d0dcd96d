#pragma once
// The camera view as a module loaded on first use. The view pulls in the image
// and window libraries (and through them a GUI toolkit, codecs and drivers);
// the runtime spends most of its life with the view closed, so it loads them
// only when the camera command first opens the view. The module calls back
// into the program for everything else (monitor, logger, configuration), so
// both sides must be built from the same tree: the entry checks a version.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "camera/core/module_identity.h"
#include "camera/platform/dynamic_library.h"
#include "runtime/cnc_monitor.h"

namespace camaralumo {

// Raised whenever the program and the module stop agreeing on the parts below.
inline constexpr int VIEW_MODULE_VERSION = 1;

// What the module hands back: the camera loop and the one-mark measurement.
struct ViewModuleParts {
    CNCMonitor::Loop camera_loop;
    CNCMonitor::MarkMeasurer measure;
};

// The identity of this build's view: what the program and the module compare
// before the program calls the module's entry (the module exports it as
// MODULE_IDENTITY_SYMBOL).
constexpr ModuleIdentity view_module_identity() {
    return make_module_identity("camaralumo_view", {{"CNCMonitor", sizeof(CNCMonitor)},
                                                    {"ViewModuleParts", sizeof(ViewModuleParts)},
                                                    {"MarkOffset", sizeof(MarkOffset)},
                                                    {"Event", sizeof(Event)},
                                                    {"string", sizeof(std::string)},
                                                    {"function", sizeof(std::function<void()>)}});
}

// The module's one export: with a matching `version`, builds the view over
// `monitor` into `parts` and answers 0; otherwise answers its own version.
using ViewModuleEntry = int (*)(int version, CNCMonitor* monitor, ViewModuleParts* parts);
inline constexpr const char* VIEW_MODULE_ENTRY = "camaralumo_view_module_open";

// Variable that names the module file instead of the one beside the program.
inline constexpr const char* VIEW_MODULE_VARIABLE = "CAMARALUMO_VIEW_MODULE";

// $CAMARALUMO_VIEW_MODULE when set and not empty, else the module beside the
// running program ("camaralumo_view.dll", here "libcamaralumo_view.so").
std::filesystem::path view_module_path();

// The view of `monitor`, loaded from `module` when the camera loop first runs.
// A module that cannot be loaded makes that opening fail like a camera that
// cannot be opened (logged, the view closed, tried again at the next opening;
// a module of another build is not loaded again until its file changes);
// the measurement answers 9999, 9999 until a view exists. A loaded module
// stays for the life of the process.
class LazyCameraView {
  public:
    LazyCameraView(CNCMonitor& monitor, std::filesystem::path module);

    void camera_loop(Event& stop_evt);
    MarkOffset measure();

    // Loads the module unless it is loaded; throws std::runtime_error with a
    // text for the log when it cannot.
    void load();
    bool loaded() const;

  private:
    CNCMonitor& monitor_;
    const std::filesystem::path module_;
    mutable std::mutex lock_;
    platform::DynamicLibrary library_;
    std::shared_ptr<const ViewModuleParts> parts_;  // set once, under lock_

    std::shared_ptr<const ViewModuleParts> parts() const;
};

// Plugs a LazyCameraView over `module` into `monitor` (before its run()).
void install_lazy_camera_view(CNCMonitor& monitor, const std::filesystem::path& module);

}  // namespace camaralumo
