// The panel, the timer, the popup menu and the image view.

#include "platform/forms/extctrls.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <algorithm>

#include "platform/core/graphics.h"
#include "platform/forms/internal.h"
#include "platform/forms/qttext.h"
#include "platform/system/qtbitmap.h"

namespace {

// Ties the panel, timer, popup menu and image view to the Qt objects that draw, time and show
// them. Setters store the new value first and then refresh the Qt side. Panel clicks, timer ticks
// and menu choices come back through GuardedCall, so a failing handler meets the application's
// guard. Menus and items point at each other, as do the image view and its widget, so the
// destructors of items, menus and views clear the pointers left on the other side. Changes to the
// image model arrive through its OnInvalidate, which drops the cached picture and places the view
// again.
class PanelWidget : public QWidget {
 public:
  PanelWidget(QWidget* parent, TPanel* panel) : QWidget(parent), panel_(panel) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QRect r = rect();
    // The outer bevel goes first because DrawBevel shrinks r: on a panel 100 pixels wide it takes
    // columns 0 and 99, and the inner one then takes 1 and 98. With bvNone outside, r stays whole
    // and the inner bevel lies on the edge.
    DrawBevel(painter, r, panel_->BevelOuter());
    DrawBevel(painter, r, panel_->BevelInner());
  }
  void mousePressEvent(QMouseEvent* event) override {
    // A press of another button while the left one is held clears the flag, so that left release
    // is no click.
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    event->accept();
    const bool click = pressed_ && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    pressed_ = false;
    if (click) {
      // The lambda holds the panel, not the widget, and pressed_ is already reset, so nothing of
      // the widget is used once the handler has started.
      TPanel* panel = panel_;
      GuardedCall([panel] { panel->Click(); });
    }
  }

 private:
  TPanel* panel_;
  bool pressed_ = false;

  // One pixel of bevel along the edges of r; r shrinks by it.
  void DrawBevel(QPainter& painter, QRect& r, TBevelCut cut) const {
    if (cut == TBevelCut::bvNone) return;
    const QColor light = palette().color(QPalette::Light);
    const QColor dark = palette().color(QPalette::Dark);
    const QColor topLeft = cut == TBevelCut::bvRaised ? light : dark;
    const QColor bottomRight = cut == TBevelCut::bvRaised ? dark : light;
    painter.setPen(topLeft);
    painter.drawLine(r.left(), r.top(), r.right(), r.top());
    painter.drawLine(r.left(), r.top(), r.left(), r.bottom());
    // Drawn second, so the shared corner pixels at the top right and bottom left take this colour.
    painter.setPen(bottomRight);
    painter.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
    painter.drawLine(r.right(), r.top(), r.right(), r.bottom());
    r.adjust(1, 1, -1, -1);
  }
};

// Read only in TTimer::Update, so a change of mode reaches an existing timer at its next setter
// call.
bool manualTimers = false;

}  // namespace

// TPanel

TPanel::TPanel(TWinControl* parent) : TWinControl(parent) {
  SetWidget(new PanelWidget(parent ? parent->Widget() : nullptr, this));
}

void TPanel::SetBevelInner(TBevelCut value) {
  bevelInner_ = value;
  if (Widget()) Widget()->update();
}

void TPanel::SetBevelOuter(TBevelCut value) {
  bevelOuter_ = value;
  if (Widget()) Widget()->update();
}

// TTimer

TTimer::TTimer(TComponent* owner) : TComponent(owner), timer_(std::make_unique<QTimer>()) {
  timer_->setTimerType(Qt::PreciseTimer);
  // The QTimer is also the connection's context, so the captured this is not used after the timer
  // is destroyed.
  QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [this] { Tick(); });
}

TTimer::~TTimer() = default;

void TTimer::SetEnabled(bool value) {
  enabled_ = value;
  Update();
}

void TTimer::SetInterval(unsigned value) {
  interval_ = value;
  Update();
}

void TTimer::SetOnTimer(TNotifyEvent handler) {
  OnTimer = std::move(handler);
  // A new timer is already enabled with an interval of 1000, so setting a handler is enough to
  // start it. Assigning OnTimer directly does not pass through here and leaves the clock as it
  // was.
  Update();
}

bool TTimer::Running() const {
  // Zero has to be ruled out here: a QTimer with interval 0 fires on every pass of the event loop.
  return enabled_ && interval_ != 0 && static_cast<bool>(OnTimer);
}

void TTimer::SetManualMode(bool manual) {
  manualTimers = manual;
}

void TTimer::Update() {
  timer_->stop();
  // Enabling starts a new rhythm, as a fresh system timer would.
  if (Running() && !manualTimers) timer_->start(static_cast<int>(interval_));
}

bool TTimer::Tick() {
  // True tells that the handler was called, even if the guard caught an exception from it.
  if (!Running()) return false;
  GuardedCall([this] { OnTimer(this); });
  return true;
}

// TMenuItem and TPopupMenu

TMenuItem::TMenuItem(TComponent* owner) : TComponent(owner) {}

TMenuItem::~TMenuItem() {
  if (menu_) menu_->Remove(this);
}

void TMenuItem::SetCaption(const std::string& text) {
  caption_ = text;
  if (action_) action_->setText(ToQString(text));
}

void TMenuItem::Click() {
  if (OnClick) OnClick(this);
}

TPopupMenu::TPopupMenu(TComponent* owner) : TComponent(owner) {}

TPopupMenu::~TPopupMenu() {
  // The items are not owned and may outlive the menu, while their actions die with the QMenu.
  // Clearing both pointers keeps a later SetCaption or item destructor away from them.
  for (TMenuItem* item : items_) {
    item->menu_ = nullptr;
    item->action_ = nullptr;
  }
}

QMenu& TPopupMenu::EnsureMenu() {
  if (!menu_) menu_ = std::make_unique<QMenu>();
  return *menu_;
}

void TPopupMenu::Add(TMenuItem* item) {
  // An item sits in one menu at a time. Adding it again to the same menu moves it to the end: A, B
  // becomes B, A after Add(A).
  if (item->menu_) item->menu_->Remove(item);
  QAction* action = EnsureMenu().addAction(ToQString(item->Caption()));
  QObject::connect(action, &QAction::triggered, action,
                   [item] { GuardedCall([item] { item->Click(); }); });
  item->action_ = action;
  item->menu_ = this;
  items_.push_back(item);
}

void TPopupMenu::Remove(TMenuItem* item) {
  const auto it = std::find(items_.begin(), items_.end(), item);
  if (it == items_.end()) return;
  items_.erase(it);
  if (item->action_ && menu_) {
    // removeAction only detaches the action; deleting it also ends the connection that captured
    // the item.
    menu_->removeAction(item->action_);
    delete item->action_;
  }
  item->action_ = nullptr;
  item->menu_ = nullptr;
}

void TPopupMenu::Popup(int x, int y) {
  EnsureMenu().popup(QPoint(x, y));
}

// TImageView

class ImageWidget : public QWidget {
 public:
  ImageWidget(QWidget* parent, TImageView* view) : QWidget(parent), view_(view) {
    // The filter sees the parent's resizes, which an alClient view has to follow.
    if (parent) parent->installEventFilter(this);
  }
  TImageView* view_;
  QImage cache_;
  bool cacheValid_ = false;

 private:
  bool rightPressed_ = false;

  void OpenMenu(const QPoint& at) {
    if (view_ && view_->PopupMenu()) view_->PopupMenu()->Popup(at.x(), at.y());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!view_) return;
    const TPicture& picture = view_->Image().Picture();
    if (picture.Empty()) return;
    if (!cacheValid_) {
      const auto* bitmap = dynamic_cast<const TBitmap*>(picture.Graphic());
      cache_ = bitmap ? ToQImage(*bitmap) : QImage();
      // Set even when the graphic is not a TBitmap: the null image is then remembered and nothing
      // is drawn until ModelChanged clears the flag.
      cacheValid_ = true;
    }
    if (cache_.isNull()) return;
    int left, top, width, height;
    view_->DestRect(left, top, width, height);
    QPainter painter(this);
    painter.drawImage(QRect(left, top, width, height), cache_);
  }
  // The image takes its own clicks: a click on it never reaches the control
  // below (a panel counts only clicks on its free area).
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::RightButton) rightPressed_ = true;
    event->accept();
  }
  // The menu opens when the right button comes up over the image, not on the
  // press as Qt offers it: a right click soon after the last one (the menu
  // closed by a key in between) is a double click to Qt, whose second event
  // would reach the menu that the press had just opened and close it again.
  void mouseReleaseEvent(QMouseEvent* event) override {
    event->accept();
    if (event->button() != Qt::RightButton) return;
    const bool open = rightPressed_ && rect().contains(event->position().toPoint());
    rightPressed_ = false;
    if (open) OpenMenu(event->globalPosition().toPoint());
  }
  void contextMenuEvent(QContextMenuEvent* event) override {
    // The mouse's request is the release above; this one is the keyboard's.
    if (event->reason() != QContextMenuEvent::Mouse) OpenMenu(event->globalPos());
    event->accept();
  }
  bool eventFilter(QObject* object, QEvent* event) override {
    // Align alClient follows the parent's size.
    if (view_ && object == parentWidget() && event->type() == QEvent::Resize &&
        view_->Align() == TAlign::alClient) {
      setGeometry(parentWidget()->rect());
    }
    // The parent still has to handle its own event, so it is never swallowed.
    return false;
  }
};

TImageView::TImageView(TWinControl* parent, TImage& image) : TControl(parent), image_(image) {
  SetWidget(new ImageWidget(parent ? parent->Widget() : nullptr, this));
  image_.OnInvalidate = [this] { ModelChanged(); };
  ModelChanged();
}

TImageView::~TImageView() {
  // The view writes to the image here, so the image must outlive it. Clearing view_ below makes a
  // widget that still gets events paint nothing and open no menu.
  image_.OnInvalidate = nullptr;
  if (auto* widget = static_cast<ImageWidget*>(Widget())) widget->view_ = nullptr;
}

void TImageView::SetAlign(TAlign value) {
  align_ = value;
  ModelChanged();
}

void TImageView::ModelChanged() {
  auto* widget = static_cast<ImageWidget*>(Widget());
  if (!widget) return;
  widget->cacheValid_ = false;
  if (align_ == TAlign::alClient && widget->parentWidget()) {
    const QRect area = widget->parentWidget()->rect();
    TControl::SetBounds(area.x(), area.y(), area.width(), area.height());
  } else {
    TControl::SetBounds(image_.Left(), image_.Top(), image_.Width(), image_.Height());
  }
  SetVisible(image_.Visible());
  widget->update();
}

void TImageView::DestRect(int& left, int& top, int& width, int& height) const {
  const QWidget* widget = Widget();
  // Measured on the widget because the event filter resizes only that; Width() and Height() serve
  // when there is no widget.
  const int areaWidth = widget ? widget->width() : Width();
  const int areaHeight = widget ? widget->height() : Height();
  const TPicture& picture = image_.Picture();
  if (image_.Stretch()) {
    left = 0, top = 0, width = areaWidth, height = areaHeight;
    return;
  }
  width = picture.Width();
  height = picture.Height();
  left = 0;
  top = 0;
  if (image_.Center()) {
    // A picture 40 wide in an area of 100 starts at 30; one 140 wide starts at -20, so both sides
    // are cut equally.
    left = (areaWidth - width) / 2;
    top = (areaHeight - height) / 2;
  }
}
