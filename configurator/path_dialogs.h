#pragma once
// What the "…" button of a path field asks the file dialog for: the kind of
// dialog, its title, where it starts and its filters. Free of any toolkit, so
// the rule is tested without a window.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "configurator/camera_config_model.h"

namespace camaralumo {

struct PathDialogRequest {
    enum class Kind { Folder, OpenFile, SaveFile };
    Kind kind = Kind::SaveFile;
    std::string title;
    // Folder and OpenFile: the folder shown first. SaveFile: that folder joined
    // with the proposed file name, or the folder alone when nothing is proposed.
    std::filesystem::path start;
    // Name and pattern of each filter, in order; empty: every file.
    std::vector<std::pair<std::string, std::string>> filters;
    friend bool operator==(const PathDialogRequest&, const PathDialogRequest&) = default;
};

// The dialog for `spec` (a Path field) with the field's text as it is now.
// Relative texts are taken from `program_dir`, as the programs resolve them.
PathDialogRequest path_dialog_request(const FieldSpec& spec, std::string_view current_text,
                                      const std::filesystem::path& program_dir);

}  // namespace camaralumo
