#pragma once
// Pieces shared by the layer's sources; not for use above the layer.

#include <QFont>
#include <QWidget>

#include "platform/forms/forms.h"

// The Qt font of a font description (fallback families by Qt's matching).
QFont ToQFont(const TFont& font);
// The Qt colour of a colour value (system colours from the application's
// palette).
QColor ToQColor(TColor color);
// Sets the text colour of a widget when the font asks for a fixed one.
void ApplyFontColor(QWidget* widget, const TFont& font);

// The control a widget belongs to, or nullptr.
TControl* ControlOfWidget(const QWidget* widget);

// The top-level widget of a form.
class FormWidget : public QWidget {
 public:
  explicit FormWidget(TForm* form) : form_(form) {}
  TForm* form_;
  // Runs the form's paint handler where the screen cannot be painted.
  void PaintWithoutScreen();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;
};
