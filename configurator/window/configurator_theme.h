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

// The text font the sheet gives every widget. As the application's font it is
// also the font of widgets that measure text before the sheet reaches them
// (a table's header does when it is made), so no other font is loaded.
QFont configurator_text_font();

}  // namespace camaralumo
