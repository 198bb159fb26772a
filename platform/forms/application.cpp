// The application object: forms, the message loop, the active form and the
// standard error box.

#include <QApplication>
#include <QBackingStore>
#include <QClipboard>
#include <QEventLoop>
#include <QIcon>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPixmap>
#include <QPixmapCache>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <malloc.h>

#include "platform/core/exceptions.h"
#include "platform/forms/forms.h"
#include "platform/forms/imageresource.h"
#include "platform/forms/internal.h"
#include "platform/forms/qttext.h"
#include "platform/system/display.h"
#include "platform/system/session.h"

TApplication* Application = nullptr;

// Enter and Esc on a form go to its buttons before the focused control sees
// them (a one-line edit field does not want them).
class DialogKeyFilter : public QObject {
 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() != QEvent::KeyPress || !object->isWidgetType()) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const bool escape = key->key() == Qt::Key_Escape;
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (!escape && !enter) return false;
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    auto* widget = static_cast<QWidget*>(object);
    auto* window = dynamic_cast<FormWidget*>(widget->window());
    if (!window || !window->form_) return false;
    TForm* form = window->form_;
    // A button whose click failed has still taken the key.
    bool handled = true;
    GuardedCall([&] { handled = TLayerAccess::DialogKey(*form, widget, escape); });
    return handled;
  }
};

// Qt has no image format for an 8-bit PseudoColor screen: window painters
// there stay inactive, and some of Qt's drawing code (the Fusion style's
// frames, the edit field's cursor) crashes on an inactive painter. On such
// a screen no window is painted at all: updates stay off on every top-level
// window, and a form still runs its OnPaint handler whenever its window is
// exposed. Painting into images (the form image) is not affected.
class PaintGuard : public QObject {
 public:
  explicit PaintGuard(std::vector<QScreen*> screens) : screens_(std::move(screens)) {}

  // The screens on which a window's backing store cannot be painted.
  static std::vector<QScreen*> UnpaintableScreens() {
    std::vector<QScreen*> result;
    for (QScreen* screen : QGuiApplication::screens()) {
      if (screen->depth() <= 8 && !CanPaint(screen)) result.push_back(screen);
    }
    return result;
  }

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    QWidget* window = nullptr;
    switch (event->type()) {
      case QEvent::Polish:
      case QEvent::Show:
      case QEvent::UpdateRequest:
        if (object->isWidgetType() && static_cast<QWidget*>(object)->isWindow()) {
          window = static_cast<QWidget*>(object);
        }
        break;
      case QEvent::Expose:
        // The window system's expose arrives at the widget's QWindow.
        if (object->isWindowType()) window = QWidget::find(static_cast<QWindow*>(object)->winId());
        break;
      default:
        return false;
    }
    if (!window || !Unpaintable(window)) return false;
    // Qt's own widgets turn updates on again (a combo box's list does).
    if (window->updatesEnabled()) window->setUpdatesEnabled(false);
    if (event->type() == QEvent::Expose && static_cast<QWindow*>(object)->isExposed()) {
      if (auto* form = dynamic_cast<FormWidget*>(window)) form->PaintWithoutScreen();
    }
    return event->type() == QEvent::UpdateRequest;
  }

 private:
  std::vector<QScreen*> screens_;

  bool Unpaintable(const QWidget* window) const {
    return std::find(screens_.begin(), screens_.end(), window->screen()) != screens_.end();
  }

  static bool CanPaint(QScreen* screen) {
    QWindow probe(screen);
    probe.setSurfaceType(QSurface::RasterSurface);
    probe.resize(1, 1);
    QBackingStore store(&probe);
    store.resize(QSize(1, 1));
    store.beginPaint(QRegion(0, 0, 1, 1));
    const QPaintDevice* device = store.paintDevice();
    const bool paintable = device && device->paintEngine();
    store.endPaint();
    return paintable;
  }
};

namespace {
// The program's name as it was started, without its directory.
std::string ProgramName(int argc, char** argv) {
  if (argc <= 0 || !argv || !argv[0]) return {};
  std::string name = argv[0];
  const auto slash = name.find_last_of('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  return name;
}

// Whether Qt will run on the X display: its platform is X11 ("xcb") unless
// -platform or $QT_QPA_PLATFORM names another.
bool RunsOnX11(int argc, char** argv) {
  std::string_view platform;
  if (const char* chosen = std::getenv("QT_QPA_PLATFORM")) platform = chosen;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "-platform") platform = argv[i + 1];
  }
  return platform.empty() || platform.substr(0, 3) == "xcb";
}

// The program writes nothing to a console, Qt's own diagnostics included.
void DiscardQtMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

// The standard error box. Ctrl+C copies its text to the clipboard as plain
// text, as message boxes of the old platform let users do (Qt does it only
// on Windows).
class ErrorBox : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->matches(QKeySequence::Copy)) {
      QGuiApplication::clipboard()->setText(text());
      event->accept();
      return;
    }
    QMessageBox::keyPressEvent(event);
  }
};
}  // namespace

TApplication::TApplication(int& argc, char** argv) : TComponent(nullptr) {
  title_ = ProgramName(argc, argv);
  if (!QApplication::instance()) {
    // Qt's helper threads (its X event reader, D-Bus, the painter's pool)
    // allocate little: one arena for all keeps what they free for reuse
    // instead of holding a heap of its own per thread.
    mallopt(M_ARENA_MAX, 1);
    PreferX11Platform();
    const bool x11 = RunsOnX11(argc, argv);
    if (x11) {
      // Qt would abort without a word: say what is wrong, and fail.
      const std::string problem = DisplayProblem();
      if (!problem.empty()) {
        std::fprintf(stderr, "%s: %s\n", title_.empty() ? "error" : title_.c_str(),
                     problem.c_str());
        std::exit(1);
      }
    }
    qInstallMessageHandler(DiscardQtMessage);
    ownApp_ = std::make_unique<QApplication>(argc, argv);
    // After Qt, whose own handler would end the process through exit().
    if (x11) EndProcessWhenDisplayIsLost();
  }
  // Forms are hidden and shown all the time; only Terminate ends the loop.
  QGuiApplication::setQuitOnLastWindowClosed(false);
  keyFilter_ = std::make_unique<DialogKeyFilter>();
  qApp->installEventFilter(keyFilter_.get());
  // The default-button frame follows the focus.
  QObject::connect(
      qApp, &QApplication::focusChanged, keyFilter_.get(), [](QWidget* from, QWidget* to) {
        for (QWidget* widget : {from, to}) {
          auto* window = widget ? dynamic_cast<FormWidget*>(widget->window()) : nullptr;
          if (window && window->form_) TLayerAccess::UpdateDefaultFrame(*window->form_);
        }
      });
  std::vector<QScreen*> unpaintable = PaintGuard::UnpaintableScreens();
  if (!unpaintable.empty()) {
    paintGuard_ = std::make_unique<PaintGuard>(std::move(unpaintable));
    qApp->installEventFilter(paintGuard_.get());
  }
  Application = this;
}

TApplication::~TApplication() {
  // Forms go in the reverse order of their creation.
  while (!forms_.empty()) {
    std::unique_ptr<TForm> form = std::move(forms_.back());
    forms_.pop_back();
    form.reset();
  }
  if (qApp) qApp->removeEventFilter(keyFilter_.get());
  if (qApp && paintGuard_) qApp->removeEventFilter(paintGuard_.get());
  if (Application == this) Application = nullptr;
  keyFilter_.reset();
  paintGuard_.reset();
  ownApp_.reset();
}

void TApplication::AddForm(std::unique_ptr<TForm> form) {
  TForm* created = form.get();
  forms_.push_back(std::move(form));
  if (!mainForm_) mainForm_ = created;
  TLayerAccess::DoCreate(*created);
}

void TApplication::Run() {
  if (!mainForm_) return;
  if (!terminated_) Guard([this] { mainForm_->Show(); });
  while (!terminated_) {
    QEventLoop loop;
    loops_.push_back(&loop);
    loop.exec();
    loops_.erase(std::remove(loops_.begin(), loops_.end(), &loop), loops_.end());
  }
}

void TApplication::Terminate() {
  terminated_ = true;
  for (QEventLoop* loop : loops_) loop->quit();
}

void TApplication::ProcessMessages() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TApplication::SetTitle(const std::string& title) {
  title_ = title;
}

void TApplication::SetIcon(const std::vector<std::string>& resourceNames) {
  QIcon icon;
  for (const std::string& name : resourceNames) {
    const QImage image = ReadImageResource(name);
    if (!image.isNull()) icon.addPixmap(QPixmap::fromImage(image));
  }
  QApplication::setWindowIcon(icon);
}

void TApplication::FormFocused(TForm* form) {
  if (!form || !form->Visible()) return;
  // While a modal form runs, the forms below it cannot take the role.
  if (!modalForms_.empty() && modalForms_.back() != form) return;
  if (activeForm_ == form) return;
  activeForm_ = form;
  TLayerAccess::DoActivate(*form);
}

bool TApplication::RestoreModalForms() {
  const bool iconified = std::any_of(modalForms_.begin(), modalForms_.end(),
                                     [](const TForm* form) { return form->Iconified(); });
  if (!iconified) return false;
  // Every form of the modal stack, so that the innermost comes up on top.
  const std::vector<TForm*> forms = modalForms_;
  for (TForm* form : forms) form->Restore();
  return true;
}

void TApplication::PushModal(TForm* form, QEventLoop* loop) {
  modalForms_.push_back(form);
  loops_.push_back(loop);
}

void TApplication::PopModal(TForm* form, QEventLoop* loop, TForm* previousActive) {
  modalForms_.erase(std::remove(modalForms_.begin(), modalForms_.end(), form), modalForms_.end());
  loops_.erase(std::remove(loops_.begin(), loops_.end(), loop), loops_.end());
  const bool alive = previousActive == nullptr || std::find(liveForms_.begin(), liveForms_.end(),
                                                            previousActive) != liveForms_.end();
  activeForm_ = alive ? previousActive : nullptr;
  if (activeForm_ && activeForm_->Visible() && activeForm_->Widget()) {
    activeForm_->Widget()->activateWindow();
  }
  // The program idles between modal runs (the about box at start-up, the
  // control panel): what a run freed goes back to the system, and so do
  // the pieces of controls the style drew for windows no longer shown.
  if (modalForms_.empty()) {
    QPixmapCache::clear();
    malloc_trim(0);
  }
}

void TApplication::FormDestroyed(TForm* form) {
  if (activeForm_ == form) activeForm_ = nullptr;
  if (mainForm_ == form) mainForm_ = nullptr;
  modalForms_.erase(std::remove(modalForms_.begin(), modalForms_.end(), form), modalForms_.end());
  liveForms_.erase(std::remove(liveForms_.begin(), liveForms_.end(), form), liveForms_.end());
}

void TApplication::FormCreated(TForm* form) {
  liveForms_.push_back(form);
}

void TApplication::Guard(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    HandleException(e);
  } catch (...) {
    HandleException(Exception("Unknown error"));
  }
}

void TApplication::HandleException(const std::exception& e) {
  if (dynamic_cast<const EAbort*>(&e)) return;
  try {
    // A request from another process fails with the error box's text before
    // the box waits for the user (deferral.h: which failures get a box, and
    // when further requests wait).
    const TFailedWork failed(e);
    if (!failed.Shown()) return;
    if (OnException) {
      OnException(this, e);
    } else {
      ShowException(e);
    }
  } catch (...) {
    // An error inside the error report has nowhere left to go.
  }
}

void TApplication::ShowException(const std::exception& e) {
  const std::string text = ExceptionMessage(e);
  ErrorBox box(QMessageBox::Critical, ToQString(title_), ToQString(text), QMessageBox::Ok,
               QApplication::activeModalWidget());
  box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  box.exec();
}

void GuardedCall(const std::function<void()>& handler) {
  if (Application) {
    Application->Guard(handler);
  } else {
    handler();
  }
}
