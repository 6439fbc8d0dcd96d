#include "configurator/window/configurator_theme.h"

#include <QFontDatabase>
#include <QStringList>

// The theme's images (the drop-down arrow) are compiled into this static
// library, whose resources the program must register itself.
static void register_theme_images() {
    Q_INIT_RESOURCE(configurator_theme);
}

namespace camaralumo {
namespace {

// The wanted families that are installed, in order. A family that is not
// installed is left out: the font matcher would ask fontconfig about it again
// for every font that names it.
QStringList installed_families(const QStringList& wanted) {
    const QStringList installed = QFontDatabase::families();
    QStringList families;
    for (const QString& family : wanted)
        if (installed.contains(family, Qt::CaseInsensitive)) families << family;
    return families;
}

QStringList text_families() {
    return installed_families({"Segoe UI", "DejaVu Sans", "Liberation Sans"});
}

// A style sheet's font-family value: the families, then the generic one.
QString css_families(const QStringList& families) {
    QStringList quoted;
    for (const QString& family : families) quoted << QLatin1Char('"') + family + QLatin1Char('"');
    quoted << QStringLiteral("sans-serif");
    return quoted.join(QStringLiteral(", "));
}

}  // namespace

QFont configurator_text_font() {
    QFont font;
    font.setFamilies(text_families());
    font.setPointSize(10);
    return font;
}

// "Segoe UI" where installed; the families after it stand in elsewhere. The
// plain text font is not in the sheet: it is the application's font
// (configurator_text_font), which every widget has already. Named in the rule
// for all widgets, it made the sheet set that same font on each of them one by
// one, about a fifth of the sheet's cost at start.
QString configurator_style_sheet() {
    static const bool registered = (register_theme_images(), true);
    (void)registered;
    const QString semibold = css_families(installed_families({"Segoe UI Semibold", "DejaVu Sans"}));
    return QStringLiteral(R"(
QWidget#configuratorWindow { background: #11171C; }
QWidget { color: #E7EDF2; }
QFrame, QLabel, QGroupBox, QTabWidget > QWidget, QScrollArea, QScrollArea > QWidget > QWidget,
QCheckBox, QSplitter { background: #151D23; color: #E7EDF2; }
QWidget#configuratorWindow > QWidget#header, QWidget#configuratorWindow > QWidget#footer,
QLabel#title, QLabel#subtitle, QLabel#muted { background: transparent; }
QLabel#subtitle, QLabel#muted { color: #AFC2CE; }
QLabel#title { font-family: %1; font-size: 18pt;
               font-weight: 600; }
QGroupBox { border: 1px solid #26333D; margin-top: 14px; padding-top: 6px; }
QGroupBox::title { color: #77C8F0; font-family: %1;
                   font-weight: 600; subcontrol-origin: margin; left: 8px; padding: 0 4px; }
QTabWidget::pane { border: none; background: #151D23; }
QTabBar { background: #11171C; border: none; }
QTabBar::tab { background: #26333D; color: #DDE5EB; padding: 7px 15px;
               font-family: %1; font-size: 9pt;
               font-weight: 600; border: none; }
QTabBar::tab:selected { background: #2F8CBF; color: #FFFFFF; }
QPushButton, QToolButton { background: #26333D; color: #FFFFFF; font-size: 9pt;
                           padding: 6px 10px; border: none; }
QPushButton:hover, QToolButton:hover { background: #347FA8; }
QPushButton:pressed, QToolButton:pressed { background: #145D83; }
QPushButton[role="accent"] { background: #2E9B62; }
QPushButton[role="accent"]:hover { background: #38B874; }
QPushButton[role="accent"]:pressed { background: #167347; }
QPushButton[role="danger"] { background: #8D3D43; }
QPushButton[role="danger"]:hover { background: #B34F57; }
QLineEdit { background: #0E1418; color: #FFFFFF; padding: 3px 4px; border: 1px solid #26333D;
            selection-background-color: #2F8CBF; }
QLineEdit[problem="true"] { border: 1px solid #B34F57; }
QComboBox { background: #0E1418; color: #FFFFFF; border: 1px solid #26333D; padding: 3px 4px; }
QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right; width: 20px;
                       background: #26333D; border: none; }
QComboBox::down-arrow { image: url(:/theme/down_arrow.png); width: 10px; height: 6px; }
QComboBox QAbstractItemView { background: #0E1418; color: #FFFFFF;
                              selection-background-color: #2F8CBF; }
QTableWidget { background: #0E1418; color: #E7EDF2; gridline-color: #26333D; border: none; }
QHeaderView::section { background: #26333D; color: #FFFFFF; border: none; padding: 3px; }
QLabel#badge { background: #20343F; color: #8DDBFF; padding: 7px 12px;
               font-family: %1; font-weight: 600; }
QLabel#imageArea { background: #080C0F; color: #AFC2CE; font-size: 12pt; }
QPlainTextEdit#sourceInfo { background: #0E1418; color: #DDE5EB; border: none; padding: 6px 8px; }
QLabel#swatch { border: 1px solid #536774; }
QScrollBar:vertical { background: #0E1418; width: 12px; margin: 0; border: none; }
QScrollBar:horizontal { background: #0E1418; height: 12px; margin: 0; border: none; }
QScrollBar::handle { background: #3A4B57; border-radius: 3px; }
QScrollBar::handle:vertical { min-height: 28px; margin: 2px 3px; }
QScrollBar::handle:horizontal { min-width: 28px; margin: 3px 2px; }
QScrollBar::handle:hover { background: #536774; }
QScrollBar::handle:pressed { background: #2F8CBF; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
QAbstractScrollArea::corner { background: #0E1418; }
QCheckBox[problem="true"] { color: #FF9DA4; }
)")
        .arg(semibold);
}

}  // namespace camaralumo
