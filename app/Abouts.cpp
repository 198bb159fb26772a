/*
 * Builds an about box that closes itself after a countdown. The count has no variable of its own:
 * the caption of Label5 is the count, which the timer handler parses, lowers and writes back.
 * Activation starts the timer and sets the count to 5, a click on the panel puts it back to 5, and
 * closing stops the timer, so the same form object can be shown again.
 */
#include "app/Abouts.h"

#include "platform/core/sysutils.h"
#include "platform/forms/imageresource.h"

TAboutWin1* AboutWin1 = nullptr;

TAboutWin1::TAboutWin1(TComponent* owner)
    : TForm(owner, "TAboutWin1"),
      Panel1(this),
      ProductName(&Panel1),
      ProgramIcon(this),
      ProgramIconView(&Panel1, ProgramIcon),
      Version(&Panel1),
      Label5(&Panel1),
      Notice(&Panel1),
      Label4(&Panel1),
      Label1(&Panel1),
      Label2(&Panel1),
      Label7(&Panel1),
      Label3(&Panel1),
      Contact(&Panel1),
      OKButton(this),
      Timer1(this) {
  SetCaption("About");
  SetBorderStyle(TFormBorderStyle::bsDialog);
  SetFormStyle(TFormStyle::fsStayOnTop);
  SetPosition(TPosition::poScreenCenter);
  SetClientSize(345, 264);
  SetFont(TFont{"System", -13, false, clWindowText});

  const TFont small{"MS Sans Serif", -11, true, clBlack};
  Panel1.SetBounds(8, 8, 329, 209);
  Panel1.SetBevelInner(TBevelCut::bvRaised);
  Panel1.SetBevelOuter(TBevelCut::bvLowered);

  // Layout table for the plain labels. Label5 stays out of it because it has a font of its own and
  // its text is state.
  struct Line {
    TLabel& label;
    int left, top, width, height;
    const char* text;
    bool small;
  };
  const Line lines[] = {
      {ProductName, 64, 8, 226, 13, "Snaprook for saving Image of Screen", true},
      {Version, 128, 24, 87, 13, "Version 1.3.0.1", true},
      {Notice, 64, 64, 206, 13, "Free software, no warranty", true},
      {Label4, 96, 86, 99, 16, "Working Keys :", false},
      {Label1, 16, 104, 229, 16, "Pause - Call toolbar of this program", false},
      {Label2, 16, 120, 302, 16, "Down 'Print screen' - Snaprook to Clipboard", false},
      {Label7, 16, 136, 290, 16, "Up 'Print Screen - Work with Image of Screen", false},
      {Label3, 16, 152, 172, 16, "Alt+Pause - Close program", false},
      {Contact, 64, 184, 165, 16, "Questions: see README", false},
  };
  for (const Line& l : lines) {
    l.label.SetBounds(l.left, l.top, l.width, l.height);
    if (l.small) l.label.SetFont(small);
    l.label.SetCaption(l.text);
  }
  // This caption must stay a plain integer, since Timer1Timer parses it.
  Label5.SetBounds(160, 40, 9, 20);
  Label5.SetFont(TFont{"System", -16, true, clBlack});
  Label5.SetCaption("5");

  ProgramIcon.SetBounds(66, 24, 32, 32);
  ProgramIcon.SetAutoSize(true);
  ProgramIcon.SetCenter(true);
  ProgramIcon.SetStretch(true);
  // The icon's transparent parts show the panel's face.
  LoadBitmapResource(":/icons/grabstow-32.png", ProgramIcon.Picture().Bitmap(), clBtnFace);
  ProgramIcon.Invalidate();

  OKButton.SetBounds(135, 226, 77, 27);
  OKButton.SetCaption("OK");
  OKButton.SetModalResult(mrOk);
  OKButton.SetDefault(true);
  OKButton.SetFont(small);
  SetActiveControl(&OKButton);

  // The timer stays off until FormActivate, so no tick counts down a box that has not been shown.
  Timer1.SetEnabled(false);
  Timer1.SetOnTimer([this](TObject* sender) { Timer1Timer(sender); });

  OnActivate = [this](TObject* sender) { FormActivate(sender); };
  OnClose = [this](TObject* sender, TCloseAction& action) { FormClose(sender, action); };
  Panel1.OnClick = [this](TObject* sender) { Panel1Click(sender); };
}

void TAboutWin1::FormActivate(TObject*) {
  Timer1.SetEnabled(true);
  Label5.SetCaption("5");
}

// Starting from 5 the ticks show 4, 3, 2, 1 and 0, and the fifth one closes the form.
void TAboutWin1::Timer1Timer(TObject*) {
  const int count = StrToInt(Label5.Caption()) - 1;
  Label5.SetCaption(IntToStr(count));
  if (count == 0) Close();
}

// Only the count is reset; the timer keeps running, so the next tick may come sooner than a full
// interval.
void TAboutWin1::Panel1Click(TObject*) {
  Label5.SetCaption("5");
}

// Runs for the OK button as well as for the countdown. Without it the ticks would go on and take
// the count below zero.
void TAboutWin1::FormClose(TObject*, TCloseAction&) {
  Timer1.SetEnabled(false);
}
