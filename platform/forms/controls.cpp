/*
 * Ties the library's controls to Qt widgets. A control keeps its bounds, enabled and visible state
 * in its own fields, so setters work before a widget exists; SetWidget then applies the stored
 * values and records the widget in a process-wide table that leads back to the control. Parents
 * hold plain pointers to children, which enter the list on construction and leave it on
 * destruction. Focus calls go through FocusWidgets, and fonts are looked up along the parent
 * chain.
 */
#include <QGuiApplication>
#include <QPalette>
#include <algorithm>
#include <unordered_map>

#include "platform/forms/forms.h"
#include "platform/forms/internal.h"
#include "platform/forms/qttext.h"

namespace {
std::unordered_map<const QWidget*, TControl*>& WidgetOwners() {
  static std::unordered_map<const QWidget*, TControl*> owners;
  return owners;
}
}  // namespace

QFont ToQFont(const TFont& font) {
  QFont result;
  result.setFamilies({ToQString(font.Name), QStringLiteral("Helvetica"), QStringLiteral("Arial")});
  result.setStyleHint(QFont::SansSerif);
  // Negative heights are character heights; a positive cell height holds
  // about a fifth of internal leading.
  const int pixels = font.Height < 0 ? -font.Height : font.Height * 4 / 5;
  // Height -13 gives 13 pixels and 20 gives 16. Heights 0 and 1 come out as 0, which Qt rejects,
  // hence the minimum of 1.
  result.setPixelSize(std::max(1, pixels));
  result.setBold(font.Bold);
  return result;
}

QColor ToQColor(TColor color) {
  switch (color) {
    case clWindowText:
      return QGuiApplication::palette().color(QPalette::WindowText);
    case clBtnFace:
      return QGuiApplication::palette().color(QPalette::Window);
    default:
      // The low 24 bits are read as red, green, blue from high to low, so 0x0000FF is blue; the
      // top byte is forced to opaque.
      return QColor(QRgb(0xFF000000u | static_cast<unsigned>(color)));
  }
}

void ApplyFontColor(QWidget* widget, const TFont& font) {
  if (font.Color == clWindowText) return;
  const QColor color = ToQColor(font.Color);
  // Disabled controls keep the system's disabled text colour.
  QPalette palette = widget->palette();
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    palette.setColor(group, QPalette::WindowText, color);
    palette.setColor(group, QPalette::ButtonText, color);
    palette.setColor(group, QPalette::Text, color);
  }
  widget->setPalette(palette);
}

// Finds only widgets passed to SetWidget. For a widget nested inside one of those it gives
// nullptr, as the search does not climb to parents.
TControl* ControlOfWidget(const QWidget* widget) {
  const auto& owners = WidgetOwners();
  const auto it = owners.find(widget);
  return it == owners.end() ? nullptr : it->second;
}

TControl::TControl(TWinControl* parent) : TComponent(parent), parent_(parent) {
  if (parent_) parent_->controls_.push_back(this);
}

TControl::~TControl() {
  if (parent_) {
    auto& siblings = parent_->controls_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
  if (widget_) {
    // The entry goes before the widget does, so the table does not keep a freed address that a
    // later widget might reuse.
    WidgetOwners().erase(widget_);
    delete widget_;
  }
}

// Runs before ~TControl deletes this control's widget, which takes its Qt child widgets along.
// Clearing the children's pointers here keeps them from deleting those widgets a second time or
// reaching into the destroyed controls_ list.
TWinControl::~TWinControl() {
  // Children that outlive their parent lose their widgets with the parent's.
  for (TControl* child : controls_) {
    child->parent_ = nullptr;
    if (child->widget_) WidgetOwners().erase(child->widget_);
    child->widget_ = nullptr;
  }
  controls_.clear();
}

std::vector<TControl*> TWinControl::TabList() const {
  std::vector<TControl*> list = controls_;
  auto key = [this](TControl* c) {
    const auto index = std::find(controls_.begin(), controls_.end(), c) - controls_.begin();
    // Controls without a tab order (negative) sort behind the others in creation order: the third
    // child with TabOrder -1 gets key 100002. The index comes from controls_ because list is being
    // rearranged.
    return c->TabOrder() >= 0 ? static_cast<long>(c->TabOrder()) : 100000L + index;
  };
  std::stable_sort(list.begin(), list.end(),
                   [&](TControl* a, TControl* b) { return key(a) < key(b); });
  return list;
}

TForm* TControl::ParentForm() const {
  const TControl* control = this;
  while (control->parent_) control = control->parent_;
  return dynamic_cast<TForm*>(const_cast<TControl*>(control));
}

void TControl::SetWidget(QWidget* widget) {
  widget_ = widget;
  WidgetOwners()[widget] = this;
  if (parent_) {
    widget->setGeometry(left_, top_, width_, height_);
    widget->setEnabled(enabled_);
    widget->setVisible(visible_);
  }
}

void TControl::SetBounds(int left, int top, int width, int height) {
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  if (widget_ && parent_) widget_->setGeometry(left, top, width, height);
}

void TControl::SetEnabled(bool value) {
  enabled_ = value;
  if (widget_) widget_->setEnabled(value);
}

void TControl::SetVisible(bool value) {
  visible_ = value;
  if (widget_ && parent_) widget_->setVisible(value);
}

void TControl::SetCaption(const std::string& text) {
  caption_ = text;
  CaptionChanged();
}

const TFont& TControl::Font() const {
  // Without a font of its own a control takes that of its nearest ancestor that has one; the
  // topmost control falls back to its font_.
  return ownFont_ || !parent_ ? font_ : parent_->Font();
}

void TControl::SetFont(const TFont& font) {
  font_ = font;
  ownFont_ = true;
  FontChanged();
}

void TControl::FontChanged() {
  if (!widget_) return;
  widget_->setFont(ToQFont(font_));
  ApplyFontColor(widget_, font_);
}

// One hidden or disabled ancestor is enough to refuse the focus.
bool TControl::CanFocus() const {
  for (const TControl* c = this; c; c = c->parent_) {
    if (!c->Visible() || !c->Enabled()) return false;
  }
  return true;
}

bool TControl::Focused() const {
  for (QWidget* w : FocusWidgets()) {
    if (w->hasFocus()) return true;
  }
  return false;
}

void TControl::SetFocus() {
  // The control's tab stop, else its first widget.
  const auto widgets = FocusWidgets();
  if (widgets.empty()) return;
  QWidget* target = widgets.front();
  for (QWidget* w : widgets) {
    if (w->focusPolicy() & Qt::TabFocus) {
      target = w;
      break;
    }
  }
  target->setFocus(Qt::OtherFocusReason);
}

std::vector<QWidget*> TControl::FocusWidgets() const {
  // With TabStop off the list is empty, so Focused() is false and SetFocus() does nothing.
  if (!widget_ || !TabStop()) return {};
  return {widget_};
}

void TControl::Click() {
  if (OnClick) OnClick(this);
}
