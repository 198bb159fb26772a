// Forms: the top-level window, its modal run, window messages and ShowWindow.

#include <QBackingStore>
#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <memory>
#include <unordered_map>

#include "platform/core/exceptions.h"
#include "platform/forms/forms.h"
#include "platform/forms/internal.h"
#include "platform/forms/qttext.h"

namespace {

std::unordered_map<HWND, TForm*>& FormsByHandle() {
  static std::unordered_map<HWND, TForm*> forms;
  return forms;
}

void CollectKeyRoles(const TWinControl& parent, std::vector<TDialogKeyRole*>& out) {
  for (TControl* child : parent.Controls()) {
    if (auto* role = dynamic_cast<TDialogKeyRole*>(child)) out.push_back(role);
    if (auto* container = dynamic_cast<TWinControl*>(child)) CollectKeyRoles(*container, out);
  }
}

void CollectFocusWidgets(const TWinControl& parent, std::vector<QWidget*>& out) {
  for (TControl* child : parent.TabList()) {
    if (child->TabStop()) {
      for (QWidget* w : child->FocusWidgets()) out.push_back(w);
    }
    if (auto* container = dynamic_cast<TWinControl*>(child)) CollectFocusWidgets(*container, out);
  }
}

}  // namespace

void FormWidget::paintEvent(QPaintEvent*) {
  if (form_) form_->DoPaint();
}

void FormWidget::PaintWithoutScreen() {
  if (form_) form_->DoPaint();
}

void FormWidget::closeEvent(QCloseEvent* event) {
  // The layer hides and ends forms itself and never closes a widget: a close
  // event is a request from outside. A spontaneous one comes from the window
  // manager (title bar, Alt+F4, a taskbar); any other from Qt ending the
  // application, as at the end of a session.
  event->ignore();
  if (form_) {
    const bool windowManager = event->spontaneous();
    // Not in the middle of a snapshot that waits for the desktop.
    RunOrDeferWork(kFormEvents, [handle = form_->Handle(), windowManager] {
      const auto form = FormsByHandle().find(handle);
      if (form == FormsByHandle().end()) return;
      TForm* target = form->second;
      GuardedCall([target, windowManager] { target->WindowCloseRequest(windowManager); });
    });
  }
}

bool FormWidget::event(QEvent* event) {
  if (form_) {
    switch (event->type()) {
      case QEvent::WindowActivate:
        if (Application) Application->FormFocused(form_);
        break;
      case QEvent::WinIdChange:
      case QEvent::Show:
        form_->UpdateNativeHandle();
        break;
      default:
        break;
    }
  }
  const bool handled = QWidget::event(event);
  if (event->type() == QEvent::Hide && !isVisible()) {
    // A hidden form gives back its window image (a shared-memory segment of
    // its full size); the next show makes a new one and paints it whole.
    if (QBackingStore* store = backingStore()) store->resize(QSize(0, 0));
  }
  return handled;
}

TForm::TForm(TComponent* owner, const std::string& className)
    : TWinControl(nullptr), className_(className), window_(new FormWidget(this)) {
  (void)owner;  // forms are owned by the application that creates them
  SetWidget(window_);
  window_->setAttribute(Qt::WA_DeleteOnClose, false);
  // The focus shows from the start, not only after the first Tab.
  window_->setAttribute(Qt::WA_KeyboardFocusChange, true);
  window_->setFont(ToQFont(Font()));
  handle_ = RegisterWindow(className_, "", [this](UINT message, WPARAM wParam, LPARAM lParam) {
    return Dispatch(message, wParam, lParam);
  });
  SetWindowWorkKinds(handle_, [this](UINT message) { return MessageWorkKind(message); });
  FormsByHandle()[handle_] = this;
  if (Application) TLayerAccess::FormCreated(*Application, this);
  ApplyWindowFlags();
}

TForm::~TForm() {
  if (Application) TLayerAccess::FormDestroyed(*Application, this);
  FormsByHandle().erase(handle_);
  UnregisterWindow(handle_);
  if (modalLoop_) modalLoop_->quit();
  window_->form_ = nullptr;
}

bool TForm::Visible() const {
  return window_->isVisible();
}

void TForm::SetClientSize(int width, int height) {
  TControl::SetBounds(Left(), Top(), width, height);
  if (borderStyle_ == TFormBorderStyle::bsSizeable) {
    window_->setMinimumSize(0, 0);
    window_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    window_->resize(width, height);
  } else {
    window_->setFixedSize(width, height);
  }
}

int TForm::ClientWidth() const {
  return window_->width();
}

int TForm::ClientHeight() const {
  return window_->height();
}

void TForm::SetBorderIcons(unsigned icons) {
  borderIcons_ = icons;
  ApplyWindowFlags();
}

void TForm::SetBorderStyle(TFormBorderStyle style) {
  borderStyle_ = style;
  SetClientSize(Width(), Height());
  ApplyWindowFlags();
}

void TForm::SetFormStyle(TFormStyle style) {
  formStyle_ = style;
  ApplyWindowFlags();
}

void TForm::ApplyWindowFlags() {
  Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  if (borderStyle_ == TFormBorderStyle::bsDialog) {
    flags |= Qt::Dialog;
    // A dialog border carries the system menu's close box only.
    if (borderIcons_ & biSystemMenu) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  } else if (borderIcons_ & biSystemMenu) {
    flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (borderIcons_ & biMinimize) flags |= Qt::WindowMinimizeButtonHint;
    if (borderIcons_ & biMaximize) flags |= Qt::WindowMaximizeButtonHint;
  } else {
    // Without a system menu Windows shows the minimise box alone.
    if (borderIcons_ & biMinimize) flags |= Qt::WindowMinimizeButtonHint;
  }
  if (formStyle_ == TFormStyle::fsStayOnTop) flags |= Qt::WindowStaysOnTopHint;
  if (window_->windowFlags() == flags) return;
  const bool visible = window_->isVisible();
  window_->setWindowFlags(flags);  // may recreate the native window
  if (visible) window_->show();
  UpdateNativeHandle();
}

void TForm::UpdateNativeHandle() {
  // Only an X display has native windows that other processes can find.
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
  if (!window_->testAttribute(Qt::WA_WState_Created)) return;
  QWindow* handle = window_->windowHandle();
  if (!handle) return;
  const auto id = static_cast<unsigned long>(handle->winId());
  if (id == nativeWindow_) return;
  nativeWindow_ = id;
  SetWindowNativeHandle(handle_, id);
}

void TForm::CaptionChanged() {
  window_->setWindowTitle(ToQString(Caption()));
  SetWindowCaption(handle_, Caption());
}

void TForm::ApplyTabOrder() {
  if (tabOrderApplied_) return;
  tabOrderApplied_ = true;
  std::vector<QWidget*> chain;
  CollectFocusWidgets(*this, chain);
  for (std::size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
}

void TForm::PrepareShow() {
  ApplyTabOrder();
  if (position_ == TPosition::poScreenCenter) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect area = screen->geometry();
      const QRect frame = window_->frameGeometry();
      const int w = std::max(frame.width(), window_->width());
      const int h = std::max(frame.height(), window_->height());
      window_->move(area.x() + (area.width() - w) / 2, area.y() + (area.height() - h) / 2);
    }
  }
  if (activeControl_ && activeControl_->CanFocus()) {
    activeControl_->SetFocus();
  }
  UpdateDefaultFrame();
}

void TForm::Show() {
  if (!Visible()) {
    PrepareShow();
    window_->show();
  }
  BringToFront();
}

// Raises and activates the shown window, gives the focus to its active
// control, and tells the application that the focus moved into this form.
void TForm::BringToFront() {
  window_->raise();
  window_->activateWindow();
  UpdateNativeHandle();
  if (activeControl_ && activeControl_->CanFocus()) activeControl_->SetFocus();
  UpdateDefaultFrame();
  if (Application) Application->FormFocused(this);
}

void TForm::Hide() {
  window_->hide();
}

bool TForm::Iconified() const {
  return Visible() && (window_->windowState() & Qt::WindowMinimized);
}

void TForm::Restore() {
  window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
  window_->show();
  BringToFront();
}

void TForm::Close() {
  if (Modal()) {
    SetModalResult(mrCancel);
    return;
  }
  TCloseAction action = TCloseAction::caHide;
  if (OnClose) OnClose(this, action);
  if (action == TCloseAction::caNone) return;
  if (Application && Application->MainForm() == this) {
    Application->Terminate();
  } else if (action == TCloseAction::caMinimize) {
    window_->showMinimized();
  } else {
    Hide();
  }
}

void TForm::WindowCloseRequest(bool windowManager) {
  // The window manager's request is the form's WM_CLOSE when it handles
  // one: managers offer a close command also where the form has no close box.
  if (windowManager && messageHandlers_.count(WM_CLOSE)) {
    Perform(WM_CLOSE, 0, 0);
    return;
  }
  // The close box exists only with a system menu; the main form also follows
  // a close request of the session, so that logging out ends the program.
  const bool mainForm = Application && Application->MainForm() == this;
  if ((borderIcons_ & biSystemMenu) || mainForm) Close();
}

void TForm::SetModalResult(TModalResult value) {
  modalResult_ = value;
  if (value != mrNone && modalLoop_) modalLoop_->quit();
}

TModalResult TForm::ShowModal() {
  if (Visible() || Modal()) {
    // Window managers offer a minimise button on every window, so a modal
    // form may be iconified while it runs: asking for it again brings it
    // back rather than failing.
    if (Application && Application->RestoreModalForms()) throw EAbort();
    throw EInvalidOperation("Cannot make a visible window modal");
  }
  TApplication* app = Application;
  TForm* previous = app ? app->ActiveForm() : nullptr;
  QEventLoop loop;
  modalResult_ = mrNone;
  modalLoop_ = &loop;
  if (app) TLayerAccess::PushModal(*app, this, &loop);

  // Ends the run on every path: hides the form and hands the active-form
  // role back to the form that held it, without an activation event.
  struct EndRun {
    TForm* form;
    TApplication* app;
    QEventLoop* loop;
    TForm* previous;
    ~EndRun() {
      form->window_->hide();
      form->window_->setWindowModality(Qt::NonModal);
      form->modalLoop_ = nullptr;
      if (app && Application == app) TLayerAccess::PopModal(*app, form, loop, previous);
    }
  } endRun{this, app, &loop, previous};

  window_->setWindowModality(Qt::ApplicationModal);
  PrepareShow();
  window_->show();
  BringToFront();
  // A request from another process that runs a form is answered once the
  // form shows: what the user then chooses in it is the user's answer.
  ReplyMessage(0);

  for (;;) {
    if (app && app->Terminated()) modalResult_ = mrCancel;
    if (modalResult_ == mrNone) {
      loop.exec();
      if (app && app->Terminated()) modalResult_ = mrCancel;
      if (modalResult_ == mrNone) continue;
    }
    TCloseAction action = TCloseAction::caHide;
    if (OnClose) GuardedCall([&] { OnClose(this, action); });
    if (action == TCloseAction::caNone && !(app && app->Terminated())) {
      modalResult_ = mrNone;
      continue;
    }
    break;
  }
  return modalResult_;
}

void TForm::SetMessageHandler(UINT message, TMessageHandler handler) {
  messageHandlers_[message] = std::move(handler);
}

void TForm::SetMessageKind(UINT message, UINT sameAs) {
  messageKinds_[message] = sameAs;
}

TWorkKind TForm::MessageWorkKind(UINT message) const {
  if (messageHandlers_.count(message) == 0) return kEveryKind;  // answered at once
  const auto kind = messageKinds_.find(message);
  return kMessageKinds + (kind == messageKinds_.end() ? message : kind->second);
}

LRESULT TForm::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
  const auto it = messageHandlers_.find(message);
  if (it == messageHandlers_.end()) return 0;
  TMessage msg{message, wParam, lParam, 0};
  TMessageHandler handler = it->second;  // the handler may replace itself
  GuardedCall([&] { handler(msg); });
  return msg.Result;
}

LRESULT TForm::Perform(UINT message, WPARAM wParam, LPARAM lParam) {
  return SendMessage(handle_, message, wParam, lParam);
}

void TForm::DoCreate() {
  if (OnCreate) GuardedCall([this] { OnCreate(this); });
}

void TForm::DoActivate() {
  if (!OnActivate) return;
  // Not in the middle of a snapshot that waits for the desktop.
  RunOrDeferWork(kFormEvents, [handle = handle_] {
    const auto form = FormsByHandle().find(handle);
    if (form == FormsByHandle().end() || !form->second->OnActivate) return;
    TForm* target = form->second;
    GuardedCall([target] { target->OnActivate(target); });
  });
}

void TForm::DoPaint() {
  painting_ = true;
  if (OnPaint) GuardedCall([this] { OnPaint(this); });
  painting_ = false;
}

void TForm::UpdateDefaultFrame() {
  std::vector<TDialogKeyRole*> roles;
  CollectKeyRoles(*this, roles);
  auto* drawn = dynamic_cast<TDialogKeyRole*>(ControlOfWidget(window_->focusWidget()));
  if (!drawn) {
    // Also while the form itself is still hidden.
    const auto first = std::find_if(roles.begin(), roles.end(), [](TDialogKeyRole* role) {
      const auto* control = dynamic_cast<const TControl*>(role);
      return role->Default() && control && control->Visible() && control->Enabled();
    });
    if (first != roles.end()) drawn = *first;
  }
  for (TDialogKeyRole* role : roles) role->ShowDefaultFrame(role == drawn);
}

bool TForm::DialogKey(QWidget* receiver, bool escape) {
  std::vector<TDialogKeyRole*> roles;
  CollectKeyRoles(*this, roles);
  if (escape) {
    for (TDialogKeyRole* role : roles)
      if (role->Cancel() && role->ClickByKey()) return true;
    return false;
  }
  // A focused button takes Enter itself; otherwise the first default button.
  if (auto* focused = dynamic_cast<TDialogKeyRole*>(ControlOfWidget(receiver)))
    return focused->ClickByKey();
  for (TDialogKeyRole* role : roles)
    if (role->Default() && role->ClickByKey()) return true;
  return false;
}

bool TForm::ApplyShowWindow(int command) {
  const bool wasVisible = Visible();
  const Qt::WindowStates state = window_->windowState();
  bool shown = false;
  switch (command) {
    case SW_HIDE:
      if (wasVisible) window_->hide();
      break;
    case SW_SHOWMINIMIZED:
      if (!wasVisible || !(state & Qt::WindowMinimized)) window_->showMinimized();
      break;
    case SW_SHOWMAXIMIZED:
      if (!wasVisible || !(state & Qt::WindowMaximized)) {
        window_->showMaximized();
        shown = true;
      }
      break;
    default:  // SW_SHOWNORMAL and the other showing commands
      if (!wasVisible || (state & (Qt::WindowMaximized | Qt::WindowMinimized))) {
        window_->showNormal();
        shown = true;
      }
      break;
  }
  if (shown) {
    ApplyTabOrder();
    window_->raise();
    window_->activateWindow();
    UpdateNativeHandle();
    if (Application) Application->FormFocused(this);
  }
  return wasVisible;
}

bool TForm::ShowWindowCommand(int command) {
  if (painting_) {
    // Changing the window inside its own paint is applied after the paint.
    const bool wasVisible = Visible();
    QTimer::singleShot(0, window_, [this, command] { ApplyShowWindow(command); });
    return wasVisible;
  }
  return ApplyShowWindow(command);
}

BOOL ShowWindow(HWND window, int command) {
  const auto& forms = FormsByHandle();
  const auto it = forms.find(window);
  if (it == forms.end()) return 0;
  return TLayerAccess::ShowWindowCommand(*it->second, command) ? 1 : 0;
}
