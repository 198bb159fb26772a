#pragma once
// GRABSTOW's main window: the window the keyboard hook sends its messages to.
// It normally stays hidden and shows the last capture when the control panel
// makes it visible.

#include "JpgImg/JpgImg.h"
#include "app/capturepairing.h"
#include "platform/core/image.h"
#include "platform/forms/extctrls.h"
#include "platform/forms/forms.h"
#include "platform/forms/printers.h"

class TForm1 : public TForm {
 public:
  explicit TForm1(TComponent* owner);

  TImage Image1;          // the last capture
  TImageView Image1View;  // draws Image1 over the whole client area
  TJPEGImage JPEGImage1;  // saves captures as JPEG
  TPrintDialog PrintDialog1;
  TPopupMenu PopupMenu1;  // the window's context menu:
  TMenuItem dddd1;        // "Save image form to file BMP"
  TMenuItem jjjj1;        // "Save image form to file JPEG"
  TMenuItem ddd1;         // "Print image form to printer"
  TMenuItem dd1;          // "Toolbar of the program Snaprook": the control panel
  TMenuItem Exit1;        // "Exit"

  void FormCreate(TObject* Sender);
  void FormPaint(TObject* Sender);
  void FormActivate(TObject* Sender);
  void dddd1Click(TObject* Sender);
  void jjjj1Click(TObject* Sender);
  void ddd1Click(TObject* Sender);
  void dd1Click(TObject* Sender);
  void Exit1Click(TObject* Sender);

  void WMCaptureReady(TMessage& Message);
  void WMQuitRequest(TMessage& Message);
  void WMShowPanel(TMessage& Message);
  // The window manager's close command hides the window as unticking the
  // panel's "visible form" box does; the program stays resident.
  void WMClose(TMessage& Message);
  // Requests from the command line: the snapshot that the Print Screen key
  // would have taken, then what its release does.
  void WMCaptureRequest(TMessage& Message);
  void WMCaptureWindowRequest(TMessage& Message);

  // Shows the control panel and applies, restores or quits by its result.
  void RunControlPanel();
  // Prints the window's image at the page's top left after the print dialog.
  void PrintFormImage();
  // After a saved file: the next name, while a file destination is chosen and
  // the panel's auto-increment box is ticked.
  void AdvanceAfterSave();

  // One press of Print Screen that comes both through the hook and as a
  // desktop binding's request makes one capture.
  TCapturePairing CapturePairing;
};

extern TForm1* Form1;

// The hook library's entry, recorded at start-up so that the program is
// linked to the library (and cannot start without it).
extern HOOKPROC KeyHookEntry;
