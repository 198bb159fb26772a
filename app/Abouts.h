#pragma once
// The about box: the program's name and version, the working keys, and a
// five-second countdown after which the box closes itself.

#include "platform/core/image.h"
#include "platform/forms/extctrls.h"
#include "platform/forms/forms.h"
#include "platform/forms/stdctrls.h"

class TAboutWin1 : public TForm {
 public:
  explicit TAboutWin1(TComponent* owner);

  TPanel Panel1;  // the framed panel; a click restarts the countdown
  TLabel ProductName;
  TImage ProgramIcon;
  TImageView ProgramIconView;
  TLabel Version;
  TLabel Label5;  // the countdown: the number shown is the count
  TLabel Notice;
  TLabel Label4;  // "Working Keys :"
  TLabel Label1;  // "Pause - Call toolbar of this program"
  TLabel Label2;  // "Down 'Print screen' - Snaprook to Clipboard"
  TLabel Label7;  // "Up 'Print Screen - Work with Image of Screen"
  TLabel Label3;  // "Alt+Pause - Close program"
  TLabel Contact;
  TButton OKButton;
  TTimer Timer1;  // ticks the countdown

  void FormActivate(TObject* Sender);
  void Timer1Timer(TObject* Sender);
  void Panel1Click(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
};

extern TAboutWin1* AboutWin1;
