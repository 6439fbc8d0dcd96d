#include "configurator/window/field_widths.h"

#include <QFontMetrics>

#include "camera/core/ini_configuracion.h"

namespace camaralumo {
namespace {

// Typical texts of each kind. Digits are all as wide as "0".
constexpr std::string_view kTypicalNumber = "00000";  // a port, a time in ms
constexpr std::string_view kTypicalText = "00000000";
constexpr std::string_view kTypicalColour = "255,255,255";
constexpr std::string_view kTypicalFourcc = "MJPG";
constexpr std::string_view kTypicalPath = R"(C:\EdingCNC5.3.1\config\cnc.ini)";

// Usual contents longer than this, or labels longer than kLongLabel, do not
// fit beside another field at the default window size.
constexpr size_t kLongContents = 16;
constexpr size_t kLongLabel = 32;
// Labels up to this many characters stay on one line.
constexpr qsizetype kShortLabel = 16;

std::string_view typical(FieldKind kind) {
    switch (kind) {
        case FieldKind::Int:
        case FieldKind::Float:
        case FieldKind::OptionalFloat:
            return kTypicalNumber;
        case FieldKind::Color:
            return kTypicalColour;
        case FieldKind::Fourcc:
            return kTypicalFourcc;
        case FieldKind::Path:
            return kTypicalPath;
        default:
            return kTypicalText;
    }
}

// Characters, not bytes: labels and values may hold accented letters.
size_t characters(std::string_view utf8) {
    size_t n = 0;
    for (const char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace

std::string usual_contents(const FieldSpec& spec) {
    std::string_view text = typical(spec.kind);
    if (const OptionSpec* option = find_option_spec(spec.section, spec.option))
        if (characters(option->default_text) > characters(text)) text = option->default_text;
    return std::string(text);
}

bool takes_whole_row(const FieldSpec& spec) {
    if (spec.kind == FieldKind::Bool || spec.kind == FieldKind::Choice) return false;
    return spec.kind == FieldKind::Path || spec.kind == FieldKind::BackendList ||
           characters(usual_contents(spec)) > kLongContents || characters(spec.label) > kLongLabel;
}

FieldLineEdit::FieldLineEdit(const std::string& usual, QWidget* parent)
    : QLineEdit(parent), usual_(QString::fromStdString(usual)) {}

QSize FieldLineEdit::sizeHint() const {
    // Qt's hint is 17 "x" plus the frame, padding and margins of the style:
    // keep those, and the room of the usual text and the cursor instead.
    QSize hint = QLineEdit::sizeHint();
    const QFontMetrics metrics = fontMetrics();
    hint.setWidth(hint.width() - 17 * metrics.horizontalAdvance(QLatin1Char('x')) +
                  metrics.horizontalAdvance(usual_) + 2);
    return hint;
}

QSize FieldLineEdit::minimumSizeHint() const {
    return {sizeHint().width(), QLineEdit::minimumSizeHint().height()};
}

FieldLabel::FieldLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    // Short labels never need a second line; wrapping costs each of them a
    // text layout whenever the grid asks for their height.
    setWordWrap(text.size() > kShortLabel);
}

QSize FieldLabel::sizeHint() const {
    if (!wordWrap()) return QLabel::sizeHint();
    // The text's box on one line, as the label lays it out (a pixel or two
    // wider than its advance with some fonts).
    const QRect line =
        fontMetrics().boundingRect(QRect(0, 0, 10000, 1000), Qt::TextSingleLine, text());
    const QMargins margins = contentsMargins();
    const int width = line.width() + 2 * margin() + margins.left() + margins.right() + 2;
    return {width, heightForWidth(width)};
}

}  // namespace camaralumo
