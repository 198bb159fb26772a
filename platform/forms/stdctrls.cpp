// Standard controls over Qt widgets.

#include "platform/forms/stdctrls.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <limits>

#include "platform/forms/imageresource.h"
#include "platform/forms/internal.h"
#include "platform/forms/qttext.h"

namespace {

// A label takes its own clicks, so that a click on it never reaches the
// control below (a panel counts only clicks on its free area).
class LabelWidget : public QLabel {
 public:
  LabelWidget(QWidget* parent, std::function<void()> fontChanged)
      : QLabel(parent), fontChanged_(std::move(fontChanged)) {}

 protected:
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
  void changeEvent(QEvent* event) override {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange && fontChanged_) fontChanged_();
  }

 private:
  std::function<void()> fontChanged_;
};

// An item of a radio group. The arrow keys belong to the group: they move
// the selection to the previous or next item.
class RadioItem : public QRadioButton {
 public:
  RadioItem(const QString& text, QWidget* parent, std::function<bool(int step)> arrow)
      : QRadioButton(text, parent), arrow_(std::move(arrow)) {}

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    int step = 0;
    if ((event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
      switch (event->key()) {
        case Qt::Key_Up:
        case Qt::Key_Left:
          step = -1;
          break;
        case Qt::Key_Down:
        case Qt::Key_Right:
          step = 1;
          break;
        default:
          break;
      }
    }
    if (step != 0 && arrow_ && arrow_(step)) {
      event->accept();
      return;
    }
    QRadioButton::keyPressEvent(event);
  }

 private:
  std::function<bool(int step)> arrow_;
};

// A group box drawn as the class library draws it: an etched frame whose
// top line runs through the middle of the caption, so that the children,
// placed from the box's top edge, sit inside the frame below the caption.
class GroupWidget : public QGroupBox {
 public:
  GroupWidget(QWidget* parent, std::function<void()> fontChanged)
      : QGroupBox(parent), fontChanged_(std::move(fontChanged)) {}

 protected:
  void changeEvent(QEvent* event) override {
    QGroupBox::changeEvent(event);
    if (event->type() == QEvent::FontChange && fontChanged_) fontChanged_();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QFontMetrics metrics(font());
    const int textHeight = metrics.height();
    // The light line one pixel right of and below the dark one.
    const QRect frame(0, textHeight / 2 - 1, width() - 1, height() - textHeight / 2);
    painter.setPen(palette().color(QPalette::Light));
    painter.drawRect(frame.adjusted(1, 1, 0, 0));
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawRect(frame.adjusted(0, 0, -1, -1));
    const QString text = title();
    if (text.isEmpty()) return;
    const QRect caption(8, 0, std::min(metrics.horizontalAdvance(text), width() - 8), textHeight);
    painter.fillRect(caption, palette().brush(QPalette::Window));
    style()->drawItemText(&painter, caption, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                          palette(), isEnabled(), text, QPalette::WindowText);
  }

 private:
  std::function<void()> fontChanged_;
};

}  // namespace

// TLabel

TLabel::TLabel(TWinControl* parent) : TControl(parent) {
  auto* label = new LabelWidget(parent ? parent->Widget() : nullptr, [this] { AdjustSize(); });
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  SetWidget(label);
}

void TLabel::SetAutoSize(bool value) {
  autoSize_ = value;
  AdjustSize();
}

void TLabel::SetBounds(int left, int top, int width, int height) {
  TControl::SetBounds(left, top, width, height);
  AdjustSize();
}

void TLabel::CaptionChanged() {
  if (auto* label = static_cast<QLabel*>(Widget())) label->setText(ToQString(Caption()));
  AdjustSize();
}

void TLabel::FontChanged() {
  TControl::FontChanged();
  AdjustSize();
}

void TLabel::AdjustSize() {
  QWidget* widget = Widget();
  if (!autoSize_ || !widget) return;
  const QFontMetrics metrics(widget->font());
  const QString text = ToQString(Caption());
  const int width = metrics.horizontalAdvance(text);
  const int height = metrics.height();
  if (width == Width() && height == Height()) return;
  TControl::SetBounds(Left(), Top(), width, height);
}

// TEdit

TEdit::TEdit(TWinControl* parent) : TControl(parent) {
  auto* edit = new QLineEdit(parent ? parent->Widget() : nullptr);
  edit->setMaxLength(std::numeric_limits<int>::max());  // no limit of its own
  SetWidget(edit);
}

std::string TEdit::Text() const {
  const auto* edit = static_cast<const QLineEdit*>(Widget());
  if (!edit) return text_;
  const QString shown = edit->text();
  // Bytes set by the program come back unchanged while nobody edited them.
  if (shown == ToQString(text_)) return text_;
  return FromQString(shown);
}

void TEdit::SetText(const std::string& text) {
  text_ = text;
  if (auto* edit = static_cast<QLineEdit*>(Widget())) edit->setText(ToQString(text));
}

// TButton

namespace {
QPushButton* MakeButton(TWinControl* parent, TButton* owner) {
  auto* button = new QPushButton(parent ? parent->Widget() : nullptr);
  // The form handles Enter itself (see TForm::DialogKey).
  button->setAutoDefault(false);
  QObject::connect(button, &QPushButton::clicked, button,
                   [owner] { GuardedCall([owner] { owner->Click(); }); });
  return button;
}
}  // namespace

TButton::TButton(TWinControl* parent) : TControl(parent) {
  SetWidget(MakeButton(parent, this));
}

void TButton::SetDefault(bool value) {
  default_ = value;
  if (TForm* form = ParentForm()) TLayerAccess::UpdateDefaultFrame(*form);
}

void TButton::CaptionChanged() {
  if (auto* button = static_cast<QPushButton*>(Widget())) button->setText(ToQString(Caption()));
}

void TButton::Click() {
  if (modalResult_ != mrNone) {
    if (TForm* form = ParentForm()) form->SetModalResult(modalResult_);
  }
  TControl::Click();
}

void TButton::ShowDefaultFrame(bool shown) {
  if (auto* button = static_cast<QPushButton*>(Widget())) button->setDefault(shown);
}

bool TButton::ClickByKey() {
  if (!CanFocus()) return false;
  Click();
  return true;
}

// TBitBtn

namespace {
// The glyphs of the kinds, drawn at the size the button shows: a green tick
// for OK, a red cross for Cancel. (The style's icons would bring in the icon
// theme's lookup and Qt's image plugins, and keep every size they decode.)
QIcon KindGlyph(TBitBtnKind kind, const QPushButton& button) {
  const QSizeF size = button.iconSize();
  const qreal ratio = button.devicePixelRatioF();
  QPixmap pixmap((size * ratio).toSize());
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal w = size.width();
  const qreal h = size.height();
  const bool ok = kind == TBitBtnKind::bkOK;
  painter.setPen(QPen(ok ? QColor(0x1F, 0x8A, 0x1F) : QColor(0xC8, 0x1E, 0x1E), w * 0.17,
                      Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  if (ok) {
    const QPointF tick[] = {{w * 0.16, h * 0.54}, {w * 0.40, h * 0.78}, {w * 0.86, h * 0.24}};
    painter.drawPolyline(tick, 3);
  } else {
    painter.drawLine(QPointF(w * 0.22, h * 0.22), QPointF(w * 0.78, h * 0.78));
    painter.drawLine(QPointF(w * 0.78, h * 0.22), QPointF(w * 0.22, h * 0.78));
  }
  painter.end();
  return QIcon(pixmap);
}
}  // namespace

TBitBtn::TBitBtn(TWinControl* parent) : TButton(parent) {}

void TBitBtn::SetKind(TBitBtnKind kind) {
  kind_ = kind;
  auto* button = static_cast<QPushButton*>(Widget());
  switch (kind) {
    case TBitBtnKind::bkOK:
      SetCaption("OK");
      SetModalResult(mrOk);
      SetDefault(true);
      SetCancel(false);
      if (button) button->setIcon(KindGlyph(kind, *button));
      break;
    case TBitBtnKind::bkCancel:
      SetCaption("Cancel");
      SetModalResult(mrCancel);
      SetDefault(false);
      SetCancel(true);
      if (button) button->setIcon(KindGlyph(kind, *button));
      break;
    case TBitBtnKind::bkCustom:
      break;
  }
}

void TBitBtn::SetGlyph(const std::string& resourceName) {
  if (auto* button = static_cast<QPushButton*>(Widget())) {
    button->setIcon(QIcon(QPixmap::fromImage(ReadImageResource(resourceName))));
  }
}

// TCheckBox

TCheckBox::TCheckBox(TWinControl* parent) : TControl(parent) {
  auto* box = new QCheckBox(parent ? parent->Widget() : nullptr);
  QObject::connect(box, &QCheckBox::toggled, box, [this](bool checked) {
    if (updating_) return;
    // The user changed the tick.
    checked_ = checked;
    GuardedCall([this] { Click(); });
  });
  SetWidget(box);
}

void TCheckBox::SetChecked(bool value) {
  if (value == checked_) return;
  checked_ = value;
  if (auto* box = static_cast<QCheckBox*>(Widget())) {
    updating_ = true;
    box->setChecked(value);
    updating_ = false;
  }
  Click();
}

void TCheckBox::CaptionChanged() {
  if (auto* box = static_cast<QCheckBox*>(Widget())) box->setText(ToQString(Caption()));
}

// TGroupBox

TGroupBox::TGroupBox(TWinControl* parent) : TWinControl(parent) {
  SetWidget(new GroupWidget(parent ? parent->Widget() : nullptr, nullptr));
}

void TGroupBox::CaptionChanged() {
  if (auto* box = static_cast<QGroupBox*>(Widget())) box->setTitle(ToQString(Caption()));
}

// TRadioGroup

TRadioGroup::TRadioGroup(TWinControl* parent) : TWinControl(parent) {
  SetWidget(new GroupWidget(parent ? parent->Widget() : nullptr, [this] { ArrangeButtons(); }));
}

void TRadioGroup::CaptionChanged() {
  if (auto* box = static_cast<QGroupBox*>(Widget())) box->setTitle(ToQString(Caption()));
}

void TRadioGroup::FontChanged() {
  TWinControl::FontChanged();
  ArrangeButtons();
}

void TRadioGroup::SetColumns(int value) {
  columns_ = std::clamp(value, 1, 16);
  ArrangeButtons();
}

void TRadioGroup::SetItems(const std::vector<std::string>& items) {
  items_ = items;
  if (itemIndex_ >= static_cast<int>(items_.size())) itemIndex_ = -1;
  RebuildButtons();
}

void TRadioGroup::SetItem(int index, const std::string& text) {
  if (index < 0 || index >= static_cast<int>(items_.size())) return;
  items_[static_cast<std::size_t>(index)] = text;
  static_cast<QRadioButton*>(buttons_[static_cast<std::size_t>(index)])->setText(ToQString(text));
}

void TRadioGroup::SetItemIndex(int value) {
  const int last = static_cast<int>(items_.size()) - 1;
  value = std::clamp(value, -1, last);
  if (value == itemIndex_) return;
  itemIndex_ = value;
  ShowSelection();
  Click();
}

void TRadioGroup::SetBounds(int left, int top, int width, int height) {
  TWinControl::SetBounds(left, top, width, height);
  ArrangeButtons();
}

std::vector<QWidget*> TRadioGroup::FocusWidgets() const {
  return buttons_;
}

void TRadioGroup::RebuildButtons() {
  for (QWidget* button : buttons_) delete button;
  buttons_.clear();
  QWidget* box = Widget();
  if (!box) return;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const int index = static_cast<int>(i);
    auto* button = new RadioItem(ToQString(items_[i]), box,
                                 [this, index](int step) { return Arrow(index, step); });
    // Exclusivity is kept here, so that no item may be selected at all.
    button->setAutoExclusive(false);
    QObject::connect(button, &QRadioButton::toggled, button,
                     [this, index](bool checked) { ButtonToggled(index, checked); });
    button->show();
    buttons_.push_back(button);
  }
  ShowSelection();
  ArrangeButtons();
}

void TRadioGroup::ButtonToggled(int index, bool checked) {
  if (updating_) return;
  if (!checked) {
    // The selected item cannot be unticked by clicking it again.
    if (index == itemIndex_) ShowSelection();
    return;
  }
  itemIndex_ = index;
  ShowSelection();
  GuardedCall([this] { Click(); });
}

void TRadioGroup::ShowSelection() {
  updating_ = true;
  // The group is one tab stop: its selected item, or the first while none
  // is selected. The other items take the focus from the mouse only.
  const int stop = itemIndex_ >= 0 ? itemIndex_ : 0;
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    const int index = static_cast<int>(i);
    static_cast<QRadioButton*>(buttons_[i])->setChecked(index == itemIndex_);
    buttons_[i]->setFocusPolicy(index == stop ? Qt::StrongFocus : Qt::ClickFocus);
  }
  updating_ = false;
}

bool TRadioGroup::Arrow(int from, int step) {
  const int count = static_cast<int>(buttons_.size());
  if (count < 2) return false;
  // The selection wraps around at either end.
  const int to = ((from + step) % count + count) % count;
  QWidget* button = buttons_[static_cast<std::size_t>(to)];
  button->setFocus(Qt::OtherFocusReason);
  // Selecting by key is the user's change, with its OnClick.
  if (to != itemIndex_) static_cast<QRadioButton*>(button)->click();
  return true;
}

void TRadioGroup::ArrangeButtons() {
  QWidget* box = Widget();
  if (!box || buttons_.empty()) return;
  // Items run down the columns; rows share the height below the caption
  // evenly, columns the width.
  const int count = static_cast<int>(buttons_.size());
  const int perColumn = (count + columns_ - 1) / columns_;
  const int textHeight = QFontMetrics(box->font()).height();
  const int buttonWidth = std::max(1, (Width() - 10) / columns_);
  const int space = Height() - textHeight - 5;
  const int buttonHeight = std::max(1, space / perColumn);
  const int topMargin = textHeight + 1 + (space % perColumn) / 2;
  for (int i = 0; i < count; ++i) {
    buttons_[static_cast<std::size_t>(i)]->setGeometry((i / perColumn) * buttonWidth + 8,
                                                       (i % perColumn) * buttonHeight + topMargin,
                                                       buttonWidth, buttonHeight);
  }
}
