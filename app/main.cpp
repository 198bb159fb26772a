// GRABSTOW: the resident screen-capture program (grabstow-resident).

#include "app/Abouts.h"
#include "app/Panelupr.h"
#include "app/commandline.h"
#include "app/languagefile.h"
#include "app/mainwindow.h"
#include "platform/system/desktopkeys.h"

int main(int argc, char** argv) {
  int status = RunCommandLine(ParseCommandLine(argc, argv));
  if (status < 0) status = ClaimResidency();
  if (status >= 0) return status;

  TApplication application(argc, argv);
  Application->Initialize();
  Application->SetTitle("Grabstow");
  Application->SetIcon(
      {":/icons/grabstow-16.png", ":/icons/grabstow-32.png", ":/icons/grabstow-48.png"});
  RemoveStaleLanguageWrites();
  Application->CreateForm(Form1);
  Application->CreateForm(BtnBottomDlg);
  Application->CreateForm(AboutWin1);
  // In a Wayland session the desktop may hold the keys the hook would see.
  BindDesktopKeys([] { SendMessage(Form1->Handle(), WM_CAPTURE_WINDOW_REQUEST, 0, 0); });
  Application->Run();
  return 0;
}
