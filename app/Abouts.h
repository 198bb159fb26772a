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

  TPanel Panel1;
  TLabel ProductName;
  TImage ProgramIcon;
  TImageView ProgramIconView;
  TLabel Version;
  TLabel Label5;  // the countdown: the number shown is the count
  TLabel Notice;
  TLabel Label4;
  TLabel Label1;
  TLabel Label2;
  TLabel Label7;
  TLabel Label3;
  TLabel Contact;
  TButton OKButton;
  TTimer Timer1;

  void FormActivate(TObject* Sender);
  void Timer1Timer(TObject* Sender);
  void Panel1Click(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
};

extern TAboutWin1* AboutWin1;
