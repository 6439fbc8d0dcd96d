#pragma once
// The preview module: the configurator's camera worker, drawing and detection
// (everything that needs the image library, and through it codecs, drivers
// and another GUI toolkit) in a shared library beside the program, loaded when
// the preview first starts, so that the window opens without them.
#include <filesystem>
#include <memory>

#include "camera/core/module_identity.h"
#include "configurator/preview_worker.h"

namespace camaralumo {

// Raised whenever the program and the module stop agreeing on PreviewParts.
inline constexpr int PREVIEW_MODULE_VERSION = 1;

// The identity of this build's preview: what the program and the module
// compare before the program calls the module's entry (the module exports it
// as MODULE_IDENTITY_SYMBOL).
constexpr ModuleIdentity preview_module_identity() {
    return make_module_identity("camaralumoconfig_preview",
                                {{"PreviewParts", sizeof(PreviewParts)},
                                 {"PreviewImage", sizeof(PreviewImage)},
                                 {"PreviewState", sizeof(PreviewState)},
                                 {"RuntimeConfig", sizeof(RuntimeConfig)},
                                 {"HoughSettings", sizeof(HoughSettings)},
                                 {"QualitySettings", sizeof(QualitySettings)},
                                 {"OverlaySettings", sizeof(OverlaySettings)},
                                 {"string", sizeof(std::string)}});
}

// The module's one export: with a matching `version`, fills `parts` and
// answers 0; otherwise answers its own version.
using PreviewModuleEntry = int (*)(int version, PreviewParts* parts);
inline constexpr const char* PREVIEW_MODULE_ENTRY = "camaralumoconfig_preview_module_open";

// Variable that names the module file instead of the one beside the program.
inline constexpr const char* PREVIEW_MODULE_VARIABLE = "CAMARALUMOCONFIG_PREVIEW_MODULE";

// $CAMARALUMOCONFIG_PREVIEW_MODULE when set and not empty, else the module
// beside the running program ("camaralumoconfig_preview.dll", here
// "libcamaralumoconfig_preview.so").
std::filesystem::path preview_module_path();

// The parts of the module `file`, loaded on the first call for that file.
// Throws std::runtime_error with a text for the user when it cannot be loaded
// (and tries again at the next call; a module of another build is not loaded
// again until its file changes). A loaded module stays until the process
// ends: a worker abandoned while blocked in a read still runs its code.
std::shared_ptr<const PreviewParts> load_preview_module(const std::filesystem::path& file);

}  // namespace camaralumo
