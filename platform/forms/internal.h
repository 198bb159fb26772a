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

// The members of forms and of the application object that only the layer's
// own sources use.
struct TLayerAccess {
  // A form's OnCreate and OnActivate, raised by the application object.
  static void DoCreate(TForm& form) { form.DoCreate(); }
  static void DoActivate(TForm& form) { form.DoActivate(); }
  // Enter (escape false) or Esc arriving at the widget `receiver`: clicks the
  // button that the key belongs to. False when no button takes it.
  static bool DialogKey(TForm& form, QWidget* receiver, bool escape) {
    return form.DialogKey(receiver, escape);
  }
  // Draws the default-button frame on the button that Enter would click now:
  // the focused button, else the first default one.
  static void UpdateDefaultFrame(TForm& form) { form.UpdateDefaultFrame(); }
  // Applies a ShowWindow command to the form's window.
  static bool ShowWindowCommand(TForm& form, int command) {
    return form.ShowWindowCommand(command);
  }
  // A form's modal run and life, told to the application object.
  static void PushModal(TApplication& app, TForm* form, QEventLoop* loop) {
    app.PushModal(form, loop);
  }
  static void PopModal(TApplication& app, TForm* form, QEventLoop* loop, TForm* previousActive) {
    app.PopModal(form, loop, previousActive);
  }
  static void FormCreated(TApplication& app, TForm* form) { app.FormCreated(form); }
  static void FormDestroyed(TApplication& app, TForm* form) { app.FormDestroyed(form); }
};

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
