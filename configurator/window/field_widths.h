#pragma once
// How wide a field's input is: wide enough to show what the field usually
// holds, and a whole row of its group for the fields that hold long texts.
#include <QLabel>
#include <QLineEdit>
#include <QString>
#include <string>

#include "configurator/camera_config_model.h"

namespace camaralumo {

// A text as long as the field usually holds: its default, or a typical value
// of its kind when that is longer (a port, a colour, a Windows path).
std::string usual_contents(const FieldSpec& spec);

// Back-end lists, paths and other long texts, and fields with very long
// labels: beside another field they would be cut at the default window size.
bool takes_whole_row(const FieldSpec& spec);

// A text entry as wide as its usual contents, at least (QLineEdit asks for
// 17 "x" whatever the field holds, and shrinks to a few characters).
class FieldLineEdit : public QLineEdit {
  public:
    explicit FieldLineEdit(const std::string& usual, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  private:
    QString usual_;
};

// A field's label: one line where there is room; a long one takes more lines
// rather than room from the inputs where there is not. (A word-wrapped QLabel
// asks for a narrow box and wraps beyond about 20 characters even with room.)
class FieldLabel : public QLabel {
  public:
    explicit FieldLabel(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;
};

}  // namespace camaralumo
