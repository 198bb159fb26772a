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
  TBitBtn OKBtn;
  TBitBtn CancelBtn;
  TGroupBox GroupBox1;
  TCheckBox CheckBox1;
  TCheckBox CheckBox2;
  TCheckBox CheckBox4;
  TCheckBox CheckBox5;
  TRadioGroup RadioGroup1;
  TGroupBox GroupBox2;
  TCheckBox CheckBox3;
  TRadioGroup RadioGroup2;
  TLabel Label1;
  TEdit Edit1;
  TBitBtn BitBtn1;
  TBitBtn BitBtn2;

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
