#pragma once
// More controls: the panel, the timer, the popup menu and the view of the
// image control.

#include <memory>
#include <string>
#include <vector>

#include "platform/core/image.h"
#include "platform/forms/forms.h"

class QTimer;
class QMenu;
class QAction;

enum class TBevelCut { bvNone, bvLowered, bvRaised };

// A panel with bevels. OnClick fires for clicks on its free area only: its
// labels and images take their own clicks.
class TPanel : public TWinControl {
 public:
  explicit TPanel(TWinControl* parent);
  TBevelCut BevelInner() const { return bevelInner_; }
  void SetBevelInner(TBevelCut value);
  TBevelCut BevelOuter() const { return bevelOuter_; }
  void SetBevelOuter(TBevelCut value);

 private:
  TBevelCut bevelInner_ = TBevelCut::bvNone;
  TBevelCut bevelOuter_ = TBevelCut::bvRaised;
};

// Calls OnTimer every Interval milliseconds while Enabled.
class TTimer : public TComponent {
 public:
  explicit TTimer(TComponent* owner = nullptr);
  ~TTimer() override;

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  unsigned Interval() const { return interval_; }
  void SetInterval(unsigned value);
  TNotifyEvent OnTimer;
  void SetOnTimer(TNotifyEvent handler);

  // True while ticks are due: enabled, a non-zero interval and a handler.
  bool Running() const;

  // Test hooks: in manual mode (process-wide) no real clock runs and ticks
  // come only from Tick(), which delivers one tick as the clock would (it does
  // nothing while the timer is not running).
  static void SetManualMode(bool manual);
  bool Tick();

 private:
  std::unique_ptr<QTimer> timer_;
  bool enabled_ = true;
  unsigned interval_ = 1000;
  void Update();
};

class TPopupMenu;

class TMenuItem : public TComponent {
 public:
  explicit TMenuItem(TComponent* owner = nullptr);
  ~TMenuItem() override;

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& text);
  TNotifyEvent OnClick;
  // Runs OnClick; exceptions go to the caller.
  void Click();

 private:
  friend class TPopupMenu;
  std::string caption_;
  QAction* action_ = nullptr;
  TPopupMenu* menu_ = nullptr;
};

class TPopupMenu : public TComponent {
 public:
  explicit TPopupMenu(TComponent* owner = nullptr);
  ~TPopupMenu() override;

  // Appends an item; the item stays the caller's.
  void Add(TMenuItem* item);
  void Remove(TMenuItem* item);
  const std::vector<TMenuItem*>& Items() const { return items_; }
  // Opens the menu at a screen position; the chosen item's OnClick runs from
  // the event loop.
  void Popup(int x, int y);
  // The open Qt menu, for tests; nullptr before the first Popup.
  QMenu* Menu() const { return menu_.get(); }

 private:
  std::vector<TMenuItem*> items_;
  std::unique_ptr<QMenu> menu_;
  QMenu& EnsureMenu();
};

enum class TAlign { alNone, alClient };

// Draws an image control (the core TImage model) on its parent: the picture
// at the top left, centred (Center) or scaled to the control (Stretch). The
// model's bounds place the view unless Align is alClient, which fills the
// parent's client area.
class TImageView : public TControl {
 public:
  TImageView(TWinControl* parent, TImage& image);
  ~TImageView() override;

  TImage& Image() const { return image_; }
  TAlign Align() const { return align_; }
  void SetAlign(TAlign value);
  // The menu opened by a right click on the image.
  void SetPopupMenu(TPopupMenu* menu) { popupMenu_ = menu; }
  TPopupMenu* PopupMenu() const { return popupMenu_; }

  // Where the picture is drawn inside the view, in view coordinates.
  void DestRect(int& left, int& top, int& width, int& height) const;

 private:
  friend class ImageWidget;
  TImage& image_;
  TAlign align_ = TAlign::alNone;
  TPopupMenu* popupMenu_ = nullptr;
  void ModelChanged();
};
