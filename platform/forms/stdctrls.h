#pragma once
// Standard controls: labels, edit fields, buttons, check boxes, group boxes
// and radio groups. A change that the program makes to a tick or a selection
// raises OnClick exactly as the user's change does.

#include <string>
#include <vector>

#include "platform/forms/forms.h"

class TLabel : public TControl {
 public:
  explicit TLabel(TWinControl* parent);
  // While set (the default), the label takes the size of its text.
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool value);
  void SetBounds(int left, int top, int width, int height) override;

 protected:
  void CaptionChanged() override;
  void FontChanged() override;

 private:
  bool autoSize_ = true;
  void AdjustSize();
};

class TEdit : public TControl {
 public:
  explicit TEdit(TWinControl* parent);
  // The text as typed; a text set by the program reads back unchanged.
  std::string Text() const;
  void SetText(const std::string& text);
  bool TabStop() const override { return true; }

 private:
  std::string text_;
};

enum class TBitBtnKind { bkCustom, bkOK, bkCancel };

class TButton : public TControl, public TDialogKeyRole {
 public:
  explicit TButton(TWinControl* parent);
  TModalResult ModalResult() const { return modalResult_; }
  void SetModalResult(TModalResult value) { modalResult_ = value; }
  // Enter clicks a default button while no other button has the focus.
  bool Default() const override { return default_; }
  void SetDefault(bool value);
  // Esc clicks a cancel button whatever has the focus.
  bool Cancel() const override { return cancel_; }
  void SetCancel(bool value) { cancel_ = value; }
  bool ClickByKey() override;
  void ShowDefaultFrame(bool shown) override;
  bool TabStop() const override { return true; }
  // Sets the form's ModalResult to the button's, then runs OnClick.
  void Click() override;

 protected:
  void CaptionChanged() override;

 private:
  TModalResult modalResult_ = mrNone;
  bool default_ = false;
  bool cancel_ = false;
};

// A button with a picture. The standard kinds bring their own caption,
// picture, modal result and default or cancel role.
class TBitBtn : public TButton {
 public:
  explicit TBitBtn(TWinControl* parent);
  TBitBtnKind Kind() const { return kind_; }
  void SetKind(TBitBtnKind kind);
  // The picture from a Qt resource name; the disabled look is derived from it.
  void SetGlyph(const std::string& resourceName);

 private:
  TBitBtnKind kind_ = TBitBtnKind::bkCustom;
};

class TCheckBox : public TControl {
 public:
  explicit TCheckBox(TWinControl* parent);
  bool Checked() const { return checked_; }
  // A change of the tick raises OnClick.
  void SetChecked(bool value);
  bool TabStop() const override { return true; }

 protected:
  void CaptionChanged() override;

 private:
  bool checked_ = false;
  bool updating_ = false;
};

class TGroupBox : public TWinControl {
 public:
  explicit TGroupBox(TWinControl* parent);

 protected:
  void CaptionChanged() override;
};

// A group box of radio buttons laid out in columns, one selected or none.
class TRadioGroup : public TWinControl {
 public:
  explicit TRadioGroup(TWinControl* parent);

  int Columns() const { return columns_; }
  void SetColumns(int value);
  const std::vector<std::string>& Items() const { return items_; }
  void SetItems(const std::vector<std::string>& items);
  // Replaces the text of an existing item.
  void SetItem(int index, const std::string& text);
  // -1 when no item is selected.
  int ItemIndex() const { return itemIndex_; }
  // Values below -1 select none, values past the last item select the last;
  // a change of the selection raises OnClick.
  void SetItemIndex(int value);
  void SetBounds(int left, int top, int width, int height) override;
  bool TabStop() const override { return true; }
  // The item buttons. The group is one tab stop, at the selected item (the
  // first while none is selected); the arrow keys move the selection.
  std::vector<QWidget*> FocusWidgets() const override;

 protected:
  void CaptionChanged() override;
  void FontChanged() override;

 private:
  std::vector<std::string> items_;
  std::vector<QWidget*> buttons_;
  int columns_ = 1;
  int itemIndex_ = -1;
  bool updating_ = false;
  void RebuildButtons();
  void ArrangeButtons();
  void ShowSelection();
  void ButtonToggled(int index, bool checked);
  // An arrow key on item `from`: selects and focuses the item `step` away.
  bool Arrow(int from, int step);
};
