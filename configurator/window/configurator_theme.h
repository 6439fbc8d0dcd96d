#pragma once
// The configurator's dark look as one Qt style sheet.
#include <QFont>
#include <QString>

namespace camaralumo {

// Widget names and roles the sheet refers to.
namespace theme {
inline constexpr const char* kTitle = "title";
inline constexpr const char* kSubtitle = "subtitle";
inline constexpr const char* kMuted = "muted";
inline constexpr const char* kBadge = "badge";
inline constexpr const char* kImageArea = "imageArea";
inline constexpr const char* kSourceInfo = "sourceInfo";
inline constexpr const char* kSwatch = "swatch";
// Buttons carry the dynamic property "role" = "accent" or "danger".
inline constexpr const char* kRole = "role";
}  // namespace theme

QString configurator_style_sheet();

// The window's text font, set as the application's font: "Segoe UI" 10 pt
// where installed, else the first installed stand-in. The sheet sets only the
// fonts that differ from it (title, tabs, buttons, badge, group titles).
QFont configurator_text_font();

}  // namespace camaralumo
