#pragma once
// Forms and the application object of the class library, over Qt Widgets.
//
// Texts are the system's single-byte texts; places and sizes are pixels at
// 96 dpi. Every event handler that the layer calls from the event loop runs
// under the application's guard: an exception that leaves it is shown in the
// standard error box and the program goes on. Handlers called directly by the
// program (a setter raising a click event, Click()) let exceptions through to
// their caller, which is itself a guarded handler.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/classes.h"
#include "platform/system/deferral.h"
#include "platform/system/winapi.h"

class QWidget;
class QEventLoop;
class TForm;
class TWinControl;

// Modal results.
using TModalResult = int;
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = 1;
constexpr TModalResult mrCancel = 2;
constexpr TModalResult mrAbort = 3;
constexpr TModalResult mrRetry = 4;
constexpr TModalResult mrIgnore = 5;
constexpr TModalResult mrYes = 6;
constexpr TModalResult mrNo = 7;

using TColor = std::int32_t;
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clWindowText = -1;  // the system's window-text colour
constexpr TColor clBtnFace = -2;     // the system's face colour of windows and buttons

// A font by name and height: a negative height is the character height in
// pixels, a positive one the cell height.
struct TFont {
  std::string Name = "MS Sans Serif";
  int Height = -11;
  bool Bold = false;
  TColor Color = clWindowText;
  bool operator==(const TFont&) const = default;
};

// The message of a window handler; the handler sets Result.
struct TMessage {
  UINT Msg = 0;
  WPARAM WParam = 0;
  LPARAM LParam = 0;
  LRESULT Result = 0;
};

// A control on a form: a Qt widget placed at its bounds inside its parent.
class TControl : public TComponent {
 public:
  ~TControl() override;
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;

  TWinControl* Parent() const { return parent_; }
  // The form the control sits on (the form itself for a form).
  TForm* ParentForm() const;
  // The widget that shows the control.
  QWidget* Widget() const { return widget_; }

  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  virtual void SetBounds(int left, int top, int width, int height);

  bool Enabled() const { return enabled_; }
  virtual void SetEnabled(bool value);
  virtual bool Visible() const { return visible_; }
  void SetVisible(bool value);

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& text);

  // The control's own font, or its parent's while it has none.
  const TFont& Font() const;
  void SetFont(const TFont& font);

  // Position in the parent's tab order; -1 keeps the creation order.
  int TabOrder() const { return tabOrder_; }
  void SetTabOrder(int value) { tabOrder_ = value; }
  // True for controls that take the focus from the keyboard.
  virtual bool TabStop() const { return false; }
  // Visible and enabled, together with every parent.
  bool CanFocus() const;
  bool Focused() const;
  void SetFocus();

  TNotifyEvent OnClick;
  // Runs OnClick; exceptions go to the caller.
  virtual void Click();

 protected:
  explicit TControl(TWinControl* parent);
  // Takes ownership of the control's widget and places it.
  void SetWidget(QWidget* widget);
  // Pushes Caption() to the widget.
  virtual void CaptionChanged() {}
  // Pushes Font() to the widget (fonts pass on to children that keep theirs).
  virtual void FontChanged();

 public:
  // The widgets that take the focus, in tab order (the control's own widget
  // unless overridden).
  virtual std::vector<QWidget*> FocusWidgets() const;

 private:
  friend class TWinControl;
  friend class TForm;
  TWinControl* parent_;
  QWidget* widget_ = nullptr;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  bool enabled_ = true;
  bool visible_ = true;
  bool ownFont_ = false;
  std::string caption_;
  TFont font_;
  int tabOrder_ = -1;
};

// The part a control plays for the form's Enter and Esc keys (a button with
// a default or cancel role). The form finds these among its controls without
// knowing their classes.
class TDialogKeyRole {
 public:
  // Enter clicks a default one while no other one has the focus.
  virtual bool Default() const = 0;
  // Esc clicks a cancel one whatever has the focus.
  virtual bool Cancel() const = 0;
  // Clicks the control when it can take the focus now; false when it cannot.
  virtual bool ClickByKey() = 0;
  // Draws or removes the frame that marks the control Enter would click.
  virtual void ShowDefaultFrame(bool shown) = 0;

 protected:
  ~TDialogKeyRole() = default;
};

// A control that holds other controls.
class TWinControl : public TControl {
 public:
  ~TWinControl() override;
  // Child controls in creation order.
  const std::vector<TControl*>& Controls() const { return controls_; }
  // Children by tab order.
  std::vector<TControl*> TabList() const;

 protected:
  explicit TWinControl(TWinControl* parent) : TControl(parent) {}

 private:
  friend class TControl;
  std::vector<TControl*> controls_;
};

enum TBorderIcon : unsigned { biSystemMenu = 1, biMinimize = 2, biMaximize = 4 };
enum class TFormBorderStyle { bsSizeable, bsSingle, bsDialog };
enum class TFormStyle { fsNormal, fsStayOnTop };
enum class TPosition { poDesigned, poScreenCenter };
enum class TCloseAction { caNone, caHide, caFree, caMinimize };
using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;
using TMessageHandler = std::function<void(TMessage& Message)>;

class FormWidget;

// A top-level window. Its window class name is the class name given by the
// derived form; it is registered with the system's window registry so that
// FindWindow and SendMessage reach it, and set as WM_CLASS on X.
class TForm : public TWinControl {
 public:
  TForm(TComponent* owner, const std::string& className);
  ~TForm() override;

  const std::string& ClassName() const { return className_; }
  HWND Handle() const { return handle_; }

  bool Visible() const override;
  // Fixed client size for dialog borders; the initial one for sizeable forms.
  void SetClientSize(int width, int height);
  int ClientWidth() const;
  int ClientHeight() const;
  void SetBorderIcons(unsigned icons);
  unsigned BorderIcons() const { return borderIcons_; }
  void SetBorderStyle(TFormBorderStyle style);
  void SetFormStyle(TFormStyle style);
  void SetPosition(TPosition position) { position_ = position; }
  // The control that gets the focus when the form is shown.
  TControl* ActiveControl() const { return activeControl_; }
  void SetActiveControl(TControl* control) { activeControl_ = control; }

  void Show();
  void Hide();
  // Shown, but iconified by the window manager.
  bool Iconified() const;
  // Maps, raises and activates the form again after the window manager
  // iconified it.
  void Restore();
  // A modal form ends its run with mrCancel; the main form ends the
  // application; any other form hides. OnClose may refuse (caNone).
  void Close();
  // Shows the form modally and returns its modal result. A visible form
  // raises EInvalidOperation "Cannot make a visible window modal", unless a
  // modal run's form was iconified: then the running modal forms come back
  // and the call ends silently (EAbort).
  TModalResult ShowModal();
  bool Modal() const { return modalLoop_ != nullptr; }
  TModalResult ModalResult() const { return modalResult_; }
  void SetModalResult(TModalResult value);

  // Handlers of window messages by number; SendMessage to Handle() runs them.
  // They run inside open error boxes up to a bound; then further messages
  // of the failed one's kind wait, in order, each on its own; so does every
  // message while a snapshot waits for the desktop (deferral.h). Each
  // message is a kind of its own unless SetMessageKind makes it one with
  // another.
  void SetMessageHandler(UINT message, TMessageHandler handler);
  void SetMessageKind(UINT message, UINT sameAs);
  // Runs the handler of a message as SendMessage would.
  LRESULT Perform(UINT message, WPARAM wParam, LPARAM lParam);

  TNotifyEvent OnCreate;
  TNotifyEvent OnActivate;
  TNotifyEvent OnPaint;
  TCloseEvent OnClose;

 private:
  friend struct TLayerAccess;  // the layer's own uses (internal.h)
  void DoCreate();
  void DoActivate();
  bool DialogKey(QWidget* receiver, bool escape);
  void UpdateDefaultFrame();
  bool ShowWindowCommand(int command);

 protected:
  void CaptionChanged() override;

 private:
  friend class FormWidget;
  std::string className_;
  HWND handle_ = nullptr;
  FormWidget* window_;
  unsigned borderIcons_ = biSystemMenu | biMinimize | biMaximize;
  TFormBorderStyle borderStyle_ = TFormBorderStyle::bsSizeable;
  TFormStyle formStyle_ = TFormStyle::fsNormal;
  TPosition position_ = TPosition::poDesigned;
  TControl* activeControl_ = nullptr;
  TModalResult modalResult_ = mrNone;
  QEventLoop* modalLoop_ = nullptr;
  bool painting_ = false;
  bool tabOrderApplied_ = false;
  unsigned long nativeWindow_ = 0;
  std::map<UINT, TMessageHandler> messageHandlers_;

  void ApplyWindowFlags();
  void PrepareShow();
  void UpdateNativeHandle();
  void BringToFront();
  void DoPaint();
  void WindowCloseRequest(bool windowManager);
  void ApplyTabOrder();
  bool ApplyShowWindow(int command);
  std::map<UINT, UINT> messageKinds_;
  TWorkKind MessageWorkKind(UINT message) const;
  LRESULT Dispatch(UINT message, WPARAM wParam, LPARAM lParam);
};

using TExceptionEvent = std::function<void(TObject* Sender, const std::exception& E)>;

class QApplication;
class DialogKeyFilter;
class PaintGuard;

// The application: owns the forms, runs the message loop, keeps the active
// form and shows the standard error box.
class TApplication : public TComponent {
 public:
  // Creates the Qt application unless one exists already (tests make their
  // own). Sets the global Application. When Qt is to run on an X display
  // that cannot be opened, prints one line saying so on stderr and ends the
  // process with status 1.
  TApplication(int& argc, char** argv);
  ~TApplication() override;

  void Initialize() {}
  // Creates a form owned by the application; the first becomes the main form.
  template <class T>
  void CreateForm(T*& reference) {
    auto form = std::make_unique<T>(this);
    reference = form.get();
    AddForm(std::move(form));
  }
  TForm* MainForm() const { return mainForm_; }
  // Shows the main form and processes messages until Terminate.
  void Run();
  void Terminate();
  bool Terminated() const { return terminated_; }
  // Handles the events waiting now (for tests and long work).
  void ProcessMessages();

  const std::string& Title() const { return title_; }
  void SetTitle(const std::string& title);
  // The program's icon from Qt resource names (one per size).
  void SetIcon(const std::vector<std::string>& resourceNames);

  // Brings back the forms of the running modal runs that the window manager
  // iconified, the innermost on top and active; false when none was.
  bool RestoreModalForms();

  // The active form: the form the focus last moved into.
  TForm* ActiveForm() const { return activeForm_; }
  // The focus moved into `form`: makes it the active form and raises its
  // OnActivate if another form, or none, held that role. Ignored for a hidden
  // form and for a form below the running modal form.
  void FormFocused(TForm* form);

  // Runs a handler; an exception that leaves it goes to HandleException.
  void Guard(const std::function<void()>& handler);
  // OnException when set, else the standard error box; nothing for EAbort.
  void HandleException(const std::exception& e);
  // The standard error box: a modal message box with the exception's message.
  void ShowException(const std::exception& e);
  TExceptionEvent OnException;

 private:
  friend struct TLayerAccess;  // the layer's own uses (internal.h)
  void PushModal(TForm* form, QEventLoop* loop);
  void PopModal(TForm* form, QEventLoop* loop, TForm* previousActive);
  void FormCreated(TForm* form);
  void FormDestroyed(TForm* form);
  std::unique_ptr<QApplication> ownApp_;
  std::unique_ptr<DialogKeyFilter> keyFilter_;
  std::unique_ptr<PaintGuard> paintGuard_;
  std::vector<std::unique_ptr<TForm>> forms_;
  TForm* mainForm_ = nullptr;
  TForm* activeForm_ = nullptr;
  std::vector<TForm*> liveForms_;
  std::vector<TForm*> modalForms_;
  std::vector<QEventLoop*> loops_;
  bool terminated_ = false;
  std::string title_;
  void AddForm(std::unique_ptr<TForm> form);
};

extern TApplication* Application;

// Runs a handler under the application's guard (or, without an application,
// swallows nothing: the exception goes on).
void GuardedCall(const std::function<void()>& handler);

// The window manager's close command, sent to a form that has a handler for
// it (otherwise the form's close box, if any, closes it).
constexpr UINT WM_CLOSE = 0x0010;

// ShowWindow commands.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
// Shows or hides a form's window; returns whether it was visible before.
// Inside the form's own paint the change is applied right after the paint.
BOOL ShowWindow(HWND window, int command);
