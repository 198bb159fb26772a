#pragma once
// The control panel: the modal settings dialog. Its controls are the
// program's settings; the main window reads and restores them directly.

#include <string>

#include "platform/forms/forms.h"
#include "platform/forms/stdctrls.h"

// CaptureDestination, RadioGroup1's item index: where a capture goes.
enum TCaptureDestination : int {
  cdBmpFile = 0,
  cdJpegFile = 1,
  cdPrinter = 2,
  cdMainWindowOnly = 3,
};

// The destinations that write a file, and so may advance the file name.
constexpr bool IsFileDestination(int destination) {
  return destination == cdBmpFile || destination == cdJpegFile;
}

// The language file, in the Windows directory.
inline constexpr const char* LanguageFileName = "Grabstow.ini";

class TBtnBottomDlg : public TForm {
 public:
  explicit TBtnBottomDlg(TComponent* owner);

  // OKBtn comes first in the order of controls: it takes Enter whenever no
  // button has the focus.
  TBitBtn OKBtn;            // "OK": keeps the settings
  TBitBtn CancelBtn;        // "Cancel": restores them
  TGroupBox GroupBox1;      // "Display settings"
  TCheckBox CheckBox1;      // "Show main window"
  TCheckBox CheckBox2;      // "Maximise to full screen"
  TCheckBox CheckBox4;      // "Centre the image"
  TCheckBox CheckBox5;      // "Scale the image"
  TRadioGroup RadioGroup1;  // "Screen image destination" (TCaptureDestination)
  TGroupBox GroupBox2;      // "File saving settings"
  TCheckBox CheckBox3;      // "Auto-increment file names"
  TRadioGroup RadioGroup2;  // "Interface language": English, Spanish, Russian
  TLabel Label1;            // "File name for the screen image (no extension)"
  TEdit Edit1;              // that file name
  TBitBtn BitBtn1;          // "Close": ends the program
  TBitBtn BitBtn2;          // "About"

  void FormActivate(TObject* Sender);
  void RadioGroup1Click(TObject* Sender);
  void RadioGroup2Click(TObject* Sender);
  void CheckBox1Click(TObject* Sender);
  void BitBtn2Click(TObject* Sender);

  // Loads the texts of the language selected in RadioGroup2 from the
  // language file. A key that is missing keeps the control's current text; with
  // no language selected every text stays as it is.
  void ReadINI();

 private:
  // The stored language index; 0 (English) when missing or no integer.
  static int ReadLanguageIndex();
};

extern TBtnBottomDlg* BtnBottomDlg;
