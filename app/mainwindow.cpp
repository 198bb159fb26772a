#include "app/mainwindow.h"

#include "app/Abouts.h"
#include "app/Panelupr.h"
#include "app/capturenaming.h"
#include "app/commandline.h"
#include "hook/hotlatch.h"
#include "platform/core/exceptions.h"
#include "platform/core/sysutils.h"
#include "platform/forms/formimage.h"
#include "platform/system/clipboard.h"
#include "platform/system/session.h"
#include "platform/system/snapshot.h"

TForm1* Form1 = nullptr;
HOOKPROC KeyHookEntry = nullptr;

TForm1::TForm1(TComponent* owner)
    : TForm(owner, MainWindowClass),
      Image1(this),
      Image1View(this, Image1),
      JPEGImage1(this),
      PrintDialog1(this),
      PopupMenu1(this),
      dddd1(this),
      jjjj1(this),
      ddd1(this),
      dd1(this),
      Exit1(this) {
  SetCaption(MainWindowTitle);
  SetBorderIcons(biMinimize);
  SetClientSize(516, 264);
  SetPosition(TPosition::poScreenCenter);
  SetFont(TFont{"MS Sans Serif", -11, false, clWindowText});

  Image1View.SetAlign(TAlign::alClient);
  Image1View.SetPopupMenu(&PopupMenu1);

  // The component's stored values, read as from the form resource: nothing
  // is decoded while they are set.
  JPEGImage1.BeginLoading();
  JPEGImage1.SetVisible(false);
  JPEGImage1.SetBounds(224, 128, 105, 105);
  JPEGImage1.SetNumOfColors(TNumOfColors::_256);
  JPEGImage1.SetDCTMethod(TDCTMethod::FastInteg);
  JPEGImage1.SetDither(TDither::None);
  JPEGImage1.SetFastProcessing(true);
  JPEGImage1.SetGrayScale(false);
  JPEGImage1.SetNoSmooth(false);
  JPEGImage1.SetOnePass(false);
  JPEGImage1.SetProgressStep(10);
  JPEGImage1.SetQuality(75);
  JPEGImage1.Loaded();

  struct Item {
    TMenuItem& item;
    const char* caption;
    void (TForm1::*handler)(TObject*);
  };
  const Item items[] = {
      {dddd1, "Save image form to file BMP", &TForm1::dddd1Click},
      {jjjj1, "Save image form to file JPEG", &TForm1::jjjj1Click},
      {ddd1, "Print image form to printer", &TForm1::ddd1Click},
      {dd1, "Toolbar of the program Snaprook", &TForm1::dd1Click},
      {Exit1, "Exit", &TForm1::Exit1Click},
  };
  for (const Item& i : items) {
    i.item.SetCaption(i.caption);
    i.item.OnClick = [this, h = i.handler](TObject* sender) { (this->*h)(sender); };
    PopupMenu1.Add(&i.item);
  }

  OnCreate = [this](TObject* sender) { FormCreate(sender); };
  OnPaint = [this](TObject* sender) { FormPaint(sender); };
  OnActivate = [this](TObject* sender) { FormActivate(sender); };
  SetMessageHandler(WM_CAPTURE_READY, [this](TMessage& m) {
    // From the hook: in a Wayland session its press may have come as a
    // request already.
    if (!WaylandSession() || CapturePairing.HookCaptureCounts(LastPrintScreenPress()))
      WMCaptureReady(m);
  });
  SetMessageHandler(WM_QUIT_REQUEST, [this](TMessage& m) { WMQuitRequest(m); });
  SetMessageHandler(WM_SHOW_PANEL, [this](TMessage& m) { WMShowPanel(m); });
  SetMessageHandler(WM_CLOSE, [this](TMessage& m) { WMClose(m); });
  SetMessageHandler(WM_CAPTURE_REQUEST, [this](TMessage& m) { WMCaptureRequest(m); });
  SetMessageHandler(WM_CAPTURE_WINDOW_REQUEST, [this](TMessage& m) { WMCaptureWindowRequest(m); });
  // A capture's error box holds back every capture, whichever way it comes.
  SetMessageKind(WM_CAPTURE_REQUEST, WM_CAPTURE_READY);
  SetMessageKind(WM_CAPTURE_WINDOW_REQUEST, WM_CAPTURE_READY);
}

void TForm1::FormCreate(TObject*) {
  KeyHookEntry = &Key_Hook;
  CaptureFileName = "Screen00";
}

void TForm1::FormPaint(TObject*) {
  int command = SW_HIDE;
  if (BtnBottomDlg && BtnBottomDlg->CheckBox1.Checked()) {
    command = BtnBottomDlg->CheckBox2.Checked() ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
  }
  ShowWindow(Handle(), command);
}

void TForm1::FormActivate(TObject*) {
  AboutWin1->ShowModal();
}

void TForm1::dddd1Click(TObject*) {
  const TBitmap image = GetFormImage(*this);
  image.SaveToFile(CaptureFileNameWith(".BMP"));
  AdvanceAfterSave();
}

void TForm1::jjjj1Click(TObject*) {
  const TBitmap image = GetFormImage(*this);
  JPEGImage1.Picture().SetBitmap(image);
  JPEGImage1.SaveToFile(CaptureFileNameWith(".JPG"));
  AdvanceAfterSave();
}

void TForm1::ddd1Click(TObject*) {
  PrintFormImage();
}

void TForm1::dd1Click(TObject*) {
  RunControlPanel();
}

void TForm1::Exit1Click(TObject*) {
  Close();
}

void TForm1::WMCaptureReady(TMessage&) {
  // A screenshot the desktop refused leaves nothing to capture: the error
  // box says so, and nothing is written.
  RaiseSnapshotFailure();
  // Shares its pixels with the clipboard's, Image1's and JPEGImage1's copies
  // until one of them changes: a full-screen capture is held once.
  TBitmap capture;
  bool captured = false;
  {
    // One read: who holds the clipboard is asked once, and another program
    // holding it is asked for its formats once and has 2 s in all to answer.
    // Writing back our own snapshot goes by the same answer.
    const ClipboardRead read;
    captured = IsClipboardFormatAvailable(CF_BITMAP);
    if (captured) {
      GetClipboardBitmap(capture);
      SetClipboardBitmap(capture);
    }
  }
  if (captured) {
    Image1.Picture().SetBitmap(capture);
    JPEGImage1.Picture().SetBitmap(capture);
  }
  const int destination = BtnBottomDlg->RadioGroup1.ItemIndex();
  if (destination == cdPrinter) PrintFormImage();
  if (!IsFileDestination(destination)) return;
  if (destination == cdBmpFile) {
    // Without a bitmap there is nothing to write: say so rather than stay
    // silent or write an older image under a new name.
    if (!captured) throw Exception("The clipboard holds no image");
    capture.SaveToFile(CaptureFileNameWith(".BMP"));
  } else {
    JPEGImage1.SaveToFile(CaptureFileNameWith(".JPG"));
  }
  AdvanceAfterSave();
}

void TForm1::WMQuitRequest(TMessage&) {
  Close();
}

void TForm1::WMShowPanel(TMessage&) {
  RunControlPanel();
}

void TForm1::WMClose(TMessage&) {
  // The window has no close box, but window managers offer a close command
  // anyway; a resident program must not end unseen by it.
  BtnBottomDlg->CheckBox1.SetChecked(false);
  FormPaint(this);
}

void TForm1::WMCaptureRequest(TMessage& Message) {
  if (WaylandSession() &&
      !CapturePairing.RequestCounts(LastPrintScreenPress(), TCapturePairing::Clock::now()))
    return;
  SnapshotToClipboard(false);
  WMCaptureReady(Message);
}

void TForm1::WMCaptureWindowRequest(TMessage&) {
  SnapshotToClipboard(true);
  // The request fails as a capture does when the desktop refused.
  RaiseSnapshotFailure();
}

void TForm1::RunControlPanel() {
  TBtnBottomDlg& panel = *BtnBottomDlg;
  const bool visibleForm = panel.CheckBox1.Checked();
  const bool maximised = panel.CheckBox2.Enabled() && panel.CheckBox2.Checked();
  const int destination = panel.RadioGroup1.ItemIndex();
  panel.Edit1.SetText(CaptureFileName);
  switch (panel.ShowModal()) {
    case mrOk:
      CaptureFileName = LeftStr(panel.Edit1.Text(), 255);
      FormPaint(this);
      if (panel.CheckBox4.Enabled()) {
        Image1.SetCenter(panel.CheckBox4.Checked());
        Image1.SetAutoSize(panel.CheckBox4.Checked());
      }
      if (panel.CheckBox5.Enabled()) Image1.SetStretch(panel.CheckBox5.Checked());
      break;
    case mrCancel:
      // Each restore that changes a value runs that control's click reaction.
      panel.CheckBox1.SetChecked(visibleForm);
      panel.CheckBox2.SetChecked(maximised);
      panel.RadioGroup1.SetItemIndex(destination);
      break;
    case mrYes:  // the panel's "Close" button
      Close();
      break;
    default:
      break;
  }
}

void TForm1::AdvanceAfterSave() {
  // Unticking the box keeps the name, so each save replaces the same file.
  const TCheckBox& autoIncrement = BtnBottomDlg->CheckBox3;
  if (autoIncrement.Enabled() && autoIncrement.Checked()) AdvanceCaptureFileName();
}

void TForm1::PrintFormImage() {
  const TBitmap image = GetFormImage(*this);
  if (!PrintDialog1.Execute()) return;
  TPrinter& printer = Printer();
  printer.BeginDoc();
  // A job that an error ends is dropped, not left open.
  struct JobGuard {
    TPrinter& printer;
    ~JobGuard() { printer.Abort(); }
  } guard{printer};
  printer.Draw(0, 0, image);
  printer.EndDoc();
}
