// The program's forms: start-up, the main window's visibility rule and
// control-panel exchange, the panel's rules, keys and language events, and
// the about box's countdown.

#include <stdlib.h>
#include <sys/stat.h>

#include <iconv.h>
#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/Abouts.h"
#include "app/Panelupr.h"
#include "app/capturenaming.h"
#include "app/mainwindow.h"
#include "hook/hotlatch.h"
#include "platform/system/profile.h"
#include "tests/forms/forms_test_main.h"
#include "tests/tempdir.h"

namespace fs = std::filesystem;

namespace {

// Runs the program's three forms in a test process, with a temporary directory as the Windows
// directory, so the Grabstow.ini written there is the one the panel reads and stores to. Showing a
// dialog modally blocks the caller, so a test first queues its steps with Soon, and those steps
// run inside the dialog's loop and must close it for the call to return. Tests that show the main
// window or run the panel begin with StartUp, which gets the about box of the first activation out
// of the way. The forms and the capture name are globals, which the tests set and inspect
// directly.
class Program : public FormsTest {
 protected:
  void SetUp() override {
    FormsTest::SetUp();
    setenv("WINDIR", windir.c_str(), 1);
    // Form1 is created first because the application takes the first form as its main form; the
    // start-up test checks MainForm against it.
    app->CreateForm(Form1);
    app->CreateForm(BtnBottomDlg);
    app->CreateForm(AboutWin1);
  }
  void TearDown() override {
    FormsTest::TearDown();
    // These globals outlive the fixture, so they are cleared to keep the next test from starting
    // with this test's pointers.
    Form1 = nullptr;
    BtnBottomDlg = nullptr;
    AboutWin1 = nullptr;
    unsetenv("WINDIR");
  }

  // What Run does before its loop: the main window shows, its activation
  // runs the about box (counted down here), its first paint hides it.
  static void StartUp() {
    // Queued before Show, because the activation enters the about box's modal loop and the
    // countdown has to be waiting there already. Queued afterwards, it would come too late to end
    // that loop.
    Soon(CountDownAbout);
    Form1->Show();
    Pump();
  }
  static void CountDownAbout() {
    // A fresh showing starts at 5, so five ticks bring it to 0, where the box closes itself.
    for (int i = 0; i < 5; ++i) AboutWin1->Timer1.Tick();
  }

  // Runs the control panel from the main window; `inside` runs in its loop
  // and ends the run.
  static void RunPanel(std::function<void(TBtnBottomDlg&)> inside) {
    // Queued first because RunControlPanel blocks until the panel closes. A callback that leaves
    // the panel open would keep the test waiting here.
    Soon([inside] { inside(*BtnBottomDlg); });
    Form1->RunControlPanel();
  }

  // Makes each value name its own origin: key Caption1 in section 2 reads "2:Caption1", so a text
  // on the panel tells which section and key it came from. An empty param leaves out the whole
  // [language] section, and skipKey is dropped from all three sections. An existing file is
  // overwritten.
  void WriteLanguageFile(const std::string& param, const std::string& skipKey = "") {
    std::ofstream out(windir / "Grabstow.ini", std::ios::binary);
    if (!param.empty()) out << "[language]\nparam=" << param << "\n";
    for (const char* section : {"1", "2", "3"}) {
      out << "[" << section << "]\n";
      for (const char* key : kKeys) {
        if (key != skipKey) out << key << "=" << section << ":" << key << "\n";
      }
    }
  }
  static std::string StoredParam() {
    return GetPrivateProfileString("language", "param", "<none>", "Grabstow.ini");
  }

  // Tests compare texts by position, so this order and the one in PanelTexts must change together:
  // four destinations, their caption, three languages, their caption, five check boxes, then the
  // remaining captions.
  static constexpr const char* kKeys[] = {"File",     "File1",    "Printer", "Form",     "Caption1",
                                          "11",       "21",       "31",      "Caption2", "12",
                                          "22",       "32",       "42",      "52",       "Caption3",
                                          "Caption4", "Caption5", "Caption6"};
  // The panel's texts in the order of kKeys.
  static std::vector<std::string> PanelTexts() {
    TBtnBottomDlg& p = *BtnBottomDlg;
    const auto& d = p.RadioGroup1.Items();
    const auto& l = p.RadioGroup2.Items();
    return {d[0],
            d[1],
            d[2],
            d[3],
            p.RadioGroup1.Caption(),
            l[0],
            l[1],
            l[2],
            p.RadioGroup2.Caption(),
            p.CheckBox1.Caption(),
            p.CheckBox2.Caption(),
            p.CheckBox3.Caption(),
            p.CheckBox4.Caption(),
            p.CheckBox5.Caption(),
            p.Caption(),
            p.Label1.Caption(),
            p.GroupBox1.Caption(),
            p.GroupBox2.Caption()};
  }
  // Gives the texts that WriteLanguageFile puts into one section. Sections count from 1 while the
  // language index counts from 0, so index 1 goes with section "2".
  static std::vector<std::string> SectionTexts(const std::string& section) {
    std::vector<std::string> texts;
    for (const char* key : kKeys) texts.push_back(section + ":" + key);
    return texts;
  }
  static std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The texts of section in the prepared file shipped with the program.
  static std::vector<std::string> ShippedTexts(const std::string& section) {
    std::vector<std::string> texts;
    // A key absent from the shipped file comes back as "<missing>", which shows up plainly in a
    // failed comparison.
    for (const char* key : kKeys)
      texts.push_back(GetPrivateProfileString(section, key, "<missing>", GRABSTOW_INI));
    return texts;
  }

  TempDir temp_{"grabstow-test"};
  // Must stay below temp_: members are initialised in declaration order, and this one takes its
  // value from temp_.
  const fs::path windir = temp_.Path();
};

// Delivers the press straight to the widget and returns once it is handled, so when the key opens
// a modal box this call lasts until that box closes. No release is sent.
void SendKey(QWidget* widget, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &press);
}

// Takes a point in the widget's own coordinates. The release lists no button as still held,
// because the button state of a mouse event describes the moment after the change.
void ClickAt(QWidget* widget, QPoint at) {
  const QPointF global = widget->mapToGlobal(QPointF(at));
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), global, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), global, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &press);
  QCoreApplication::sendEvent(widget, &release);
}

// Runs `action` once `ready` holds, checking on every event round.
void When(std::function<bool()> ready, std::function<void()> action) {
  // Returns at once and rearms a one-millisecond timer until the condition holds, so the event
  // loop keeps running in between. The callables are copied into the timer's lambda and outlive
  // the caller's temporaries. There is no time limit.
  QTimer::singleShot(1, [ready, action] {
    if (ready()) {
      action();
    } else {
      When(ready, action);
    }
  });
}

}  // namespace

// The program's pictures, each read in the format its name says: the window
// icon at its three sizes, the about box's icon, the glyphs of the panel's
// four bit buttons (OK's and Cancel's drawn, the others from resources).
TEST_F(Program, ItsPicturesLoad) {
  app->SetIcon({":/icons/grabstow-16.png", ":/icons/grabstow-32.png", ":/icons/grabstow-48.png"});
  EXPECT_EQ(QApplication::windowIcon().availableSizes(),
            (QList<QSize>{{16, 16}, {32, 32}, {48, 48}}));
  const TPicture& icon = AboutWin1->ProgramIcon.Picture();
  EXPECT_EQ(icon.Width(), 32);
  EXPECT_EQ(icon.Height(), 32);
  TBtnBottomDlg& panel = *BtnBottomDlg;
  for (TBitBtn* button : {&panel.OKBtn, &panel.CancelBtn, &panel.BitBtn1, &panel.BitBtn2}) {
    const QIcon glyph = static_cast<QAbstractButton*>(button->Widget())->icon();
    EXPECT_FALSE(glyph.isNull()) << button->Caption();
  }
}

TEST_F(Program, StartsUpInOrderAndShowsTheAboutBoxOnce) {
  EXPECT_EQ(app->MainForm(), Form1);
  EXPECT_EQ(CaptureFileName, "Screen00");
  EXPECT_EQ(KeyHookEntry, &Key_Hook);
  EXPECT_EQ(FindWindow("TForm1", MainWindowTitle), Form1->Handle());
  EXPECT_FALSE(Form1->Visible() || BtnBottomDlg->Visible() || AboutWin1->Visible());

  int aboutRuns = 0;
  // The original handler is kept and called from the counting one, so the box still starts its
  // countdown as usual.
  const TNotifyEvent aboutActivate = AboutWin1->OnActivate;
  AboutWin1->OnActivate = [&](TObject* sender) {
    ++aboutRuns;
    aboutActivate(sender);
  };
  bool hiddenDuringAbout = false;
  Soon([&] {
    // Inside the about box that the main window's activation opened; the
    // main window's first paint has hidden it.
    EXPECT_EQ(AboutWin1->Label5.Caption(), "5");
    EXPECT_TRUE(AboutWin1->Visible());
    Pump();
    hiddenDuringAbout = !Form1->Visible();
    CountDownAbout();
  });
  When([] { return !AboutWin1->Visible(); },
       [&] {
         // Closing the panel (and its about box) does not show the about
         // box again.
         RunPanel([](TBtnBottomDlg& panel) {
           // The click on the next line opens the about box modally and returns when it closes, so
           // the click that closes it has to be queued beforehand.
           Soon([] { AboutWin1->OKButton.Click(); });
           panel.BitBtn2.Click();
           panel.CancelBtn.Click();
         });
         // Ends app->Run below, so it comes last in the sequence.
         Form1->Perform(WM_QUIT_REQUEST, 0, 0);
       });
  app->Run();
  EXPECT_TRUE(hiddenDuringAbout);
  EXPECT_EQ(aboutRuns, 2);  // start-up, and the About button
  EXPECT_EQ(app->ActiveForm(), Form1);
  EXPECT_TRUE(errors.empty());
}

TEST_F(Program, FormPaintAppliesTheVisibilityRule) {
  StartUp();
  ASSERT_FALSE(Form1->Visible());
  struct Case {
    bool visibleForm, maximised;
    bool shown, maximized;
  };
  // In the last row the maximise box is ticked but the window stays hidden: visibility decides
  // first, and the maximised state is then not checked.
  const Case cases[] = {
      {true, false, true, false}, {true, true, true, true}, {false, true, false, false}};
  for (const Case& c : cases) {
    BtnBottomDlg->CheckBox1.SetChecked(c.visibleForm);
    BtnBottomDlg->CheckBox2.SetChecked(c.maximised);
    // Called directly because a hidden window receives no paint event of its own.
    Form1->FormPaint(Form1);
    EXPECT_EQ(Form1->Visible(), c.shown) << c.visibleForm << c.maximised;
    if (c.shown) {
      EXPECT_EQ(Form1->Widget()->isMaximized(), c.maximized);
    }
  }
  EXPECT_TRUE(errors.empty());
}

TEST_F(Program, OkTakesTheNameAndAppliesImageSettingsOnlyWhileEnabled) {
  StartUp();
  struct Case {
    bool visibleForm, centre, scale;
    bool center, stretch;
  };
  // In the first row both image boxes are ticked, yet the panel is confirmed with the window box
  // cleared, which disables them, so the image keeps its settings.
  const Case cases[] = {{false, true, true, false, false},
                        {true, true, false, true, false},
                        {true, false, true, false, true}};
  for (const Case& c : cases) {
    // Reset for every case, so a setting left by the previous row cannot pass for one applied by
    // this row.
    Form1->Image1.SetCenter(false);
    Form1->Image1.SetAutoSize(false);
    Form1->Image1.SetStretch(false);
    RunPanel([&](TBtnBottomDlg& panel) {
      EXPECT_EQ(panel.Edit1.Text(), "Screen00");
      // The window box is ticked first so that the two image boxes are enabled while they are set;
      // the row's own value follows just before OK.
      panel.CheckBox1.SetChecked(true);
      panel.CheckBox4.SetChecked(c.centre);
      panel.CheckBox5.SetChecked(c.scale);
      panel.CheckBox1.SetChecked(c.visibleForm);
      panel.OKBtn.Click();
    });
    EXPECT_EQ(Form1->Visible(), c.visibleForm);
    EXPECT_EQ(Form1->Image1.Center(), c.center);
    // Centring switches AutoSize on together with Center, so both are held against the same
    // expected value.
    EXPECT_EQ(Form1->Image1.AutoSize(), c.center);
    EXPECT_EQ(Form1->Image1.Stretch(), c.stretch);
  }
  RunPanel([](TBtnBottomDlg& panel) {
    panel.Edit1.SetText("");
    panel.OKBtn.Click();
  });
  EXPECT_EQ(CaptureFileName, "");
  RunPanel([](TBtnBottomDlg& panel) {
    // The capture name holds at most 255 characters: of these 300 the first 255 remain. An empty
    // name, as above, is taken as it is.
    panel.Edit1.SetText(std::string(300, 'x'));
    panel.OKBtn.Click();
  });
  EXPECT_EQ(CaptureFileName, std::string(255, 'x'));
}

TEST_F(Program, AMenuSaveAdvancesTheNameForAFileDestinationWithTheBoxTicked) {
  StartUp();
  const fs::path before = fs::current_path();
  // The captures are saved under a relative name, so the working directory moves into the
  // temporary one to keep them out of the caller's.
  fs::current_path(windir);
  struct Case {
    int destination;
    bool ticked;
    const char* next;
  };
  // Destinations 0 and 1 are the file ones. With the box ticked they advance Screen00 to Screen01;
  // for 2 and 3 the name stays even when ticked. The menu command writes the file in every row.
  const Case cases[] = {{0, true, "Screen01"},  {1, true, "Screen01"}, {0, false, "Screen00"},
                        {1, false, "Screen00"}, {2, true, "Screen00"}, {3, true, "Screen00"}};
  for (const Case& c : cases) {
    for (const bool jpeg : {false, true}) {
      CaptureFileName = "Screen00";
      BtnBottomDlg->RadioGroup1.SetItemIndex(c.destination);
      BtnBottomDlg->CheckBox3.SetChecked(c.ticked);
      jpeg ? Form1->jjjj1Click(nullptr) : Form1->dddd1Click(nullptr);
      const char* file = jpeg ? "Screen00.JPG" : "Screen00.BMP";
      EXPECT_TRUE(fs::is_regular_file(file)) << file;
      EXPECT_EQ(CaptureFileName, c.next)
          << "destination " << c.destination << ", ticked " << c.ticked << ", " << file;
      // Removed so that the next pass finds a file only if it saved one itself.
      fs::remove(file);
    }
  }
  // Puts back the panel's initial choice, destination 3 with the box ticked, and the starting
  // name.
  BtnBottomDlg->RadioGroup1.SetItemIndex(3);
  BtnBottomDlg->CheckBox3.SetChecked(true);
  CaptureFileName = "Screen00";
  fs::current_path(before);
}

TEST_F(Program, CancelRestoresVisibilityMaximisingAndDestination) {
  StartUp();
  TBtnBottomDlg& panel = *BtnBottomDlg;
  struct Case {
    bool visibleForm, maximised;
    int destination;
    bool restoredMaximised;
  };
  const Case cases[] = {
      {false, true, 3, false},  // the maximise box was disabled: restored cleared
      {true, true, 1, true},
      {true, false, 0, false},
  };
  for (const Case& c : cases) {
    panel.CheckBox1.SetChecked(c.visibleForm);
    panel.CheckBox2.SetChecked(c.maximised);
    panel.RadioGroup1.SetItemIndex(c.destination);
    RunPanel([](TBtnBottomDlg& p) {
      // Whatever the row began with, these two lines leave the window box ticked, so the maximise
      // box is enabled when it is flipped next.
      p.CheckBox1.SetChecked(!p.CheckBox1.Checked());
      p.CheckBox1.SetChecked(true);
      p.CheckBox2.SetChecked(!p.CheckBox2.Checked());
      // Crosses the border between file and other destinations: 3 goes to 0, while 0 and 1 go to
      // 2. Cancel therefore has to bring back the enabled state of CheckBox3 as well as the index.
      p.RadioGroup1.SetItemIndex(p.RadioGroup1.ItemIndex() < 2 ? 2 : 0);
      p.CheckBox3.SetChecked(false);
      p.CheckBox4.SetChecked(true);
      p.CheckBox5.SetChecked(true);
      p.CancelBtn.Click();
    });
    EXPECT_EQ(panel.CheckBox1.Checked(), c.visibleForm);
    EXPECT_EQ(panel.CheckBox2.Checked(), c.restoredMaximised);
    EXPECT_EQ(panel.RadioGroup1.ItemIndex(), c.destination);
    // The click reactions brought the enabled states back in line.
    for (TCheckBox* box : {&panel.CheckBox2, &panel.CheckBox4, &panel.CheckBox5}) {
      EXPECT_EQ(box->Enabled(), c.visibleForm);
    }
    EXPECT_EQ(panel.CheckBox3.Enabled(), c.destination < 2);
    // What the user left in the other boxes stays.
    EXPECT_FALSE(panel.CheckBox3.Checked());
    EXPECT_TRUE(panel.CheckBox4.Checked() && panel.CheckBox5.Checked());
    EXPECT_FALSE(app->Terminated());
  }
}

TEST_F(Program, ThePanelsCloseButtonEndsTheProgram) {
  StartUp();
  RunPanel([](TBtnBottomDlg& panel) { panel.BitBtn1.Click(); });
  EXPECT_TRUE(app->Terminated());
}

TEST_F(Program, PauseWhileThePanelIsOpenReportsTheErrorAndThePanelStays) {
  StartUp();
  RunPanel([this](TBtnBottomDlg& panel) {
    // A new name makes it visible that the request fills in the panel's fields before the second
    // modal showing is refused.
    CaptureFileName = "Later";
    SendMessage(Form1->Handle(), WM_SHOW_PANEL, 0, 0);
    EXPECT_EQ(errors, std::vector<std::string>{"Cannot make a visible window modal"});
    EXPECT_TRUE(panel.Visible());
    EXPECT_EQ(panel.Edit1.Text(), "Later");
    panel.CancelBtn.Click();
  });
  EXPECT_FALSE(BtnBottomDlg->Visible());
}

TEST_F(Program, EnablingRules) {
  TBtnBottomDlg& panel = *BtnBottomDlg;
  EXPECT_FALSE(panel.CheckBox2.Enabled() || panel.CheckBox4.Enabled() || panel.CheckBox5.Enabled());
  EXPECT_TRUE(panel.CheckBox3.Checked() && !panel.CheckBox3.Enabled());
  // Ends with 1 after 3, so the box is seen to be enabled again after it was disabled. Its tick
  // survives throughout.
  for (int index : {0, 1, 2, 3, 1}) {
    panel.RadioGroup1.SetItemIndex(index);
    EXPECT_EQ(panel.CheckBox3.Enabled(), index < 2) << index;
    EXPECT_TRUE(panel.CheckBox3.Checked());
  }
  // Ticked while still disabled, to show that switching the enabled state leaves ticks alone.
  panel.CheckBox4.SetChecked(true);
  for (bool visible : {true, false, true}) {
    panel.CheckBox1.SetChecked(visible);
    for (TCheckBox* box : {&panel.CheckBox2, &panel.CheckBox4, &panel.CheckBox5}) {
      EXPECT_EQ(box->Enabled(), visible);
    }
    EXPECT_TRUE(panel.CheckBox4.Checked());
    EXPECT_FALSE(panel.CheckBox2.Checked());
  }
}

TEST_F(Program, EnterAndEscapeOnThePanelFollowTheFocus) {
  struct Case {
    const char* name;
    TControl* (*control)(TBtnBottomDlg&);
    int key;
    TModalResult result;
  };
  // Result 1 is OK, 2 is Cancel and 6 is BitBtn1. Enter on a button presses that button, while on
  // the edit field or a check box it acts as OK; Escape cancels wherever the focus is.
  const Case cases[] = {
      {"Edit1 Enter", [](TBtnBottomDlg& p) -> TControl* { return &p.Edit1; }, Qt::Key_Return, 1},
      {"Edit1 Esc", [](TBtnBottomDlg& p) -> TControl* { return &p.Edit1; }, Qt::Key_Escape, 2},
      {"CheckBox1 Enter", [](TBtnBottomDlg& p) -> TControl* { return &p.CheckBox1; },
       Qt::Key_Return, 1},
      {"BitBtn1 Enter", [](TBtnBottomDlg& p) -> TControl* { return &p.BitBtn1; }, Qt::Key_Return,
       6},
      {"BitBtn1 Esc", [](TBtnBottomDlg& p) -> TControl* { return &p.BitBtn1; }, Qt::Key_Escape, 2},
      {"CancelBtn Enter", [](TBtnBottomDlg& p) -> TControl* { return &p.CancelBtn; },
       Qt::Key_Return, 2},
      {"OKBtn Esc", [](TBtnBottomDlg& p) -> TControl* { return &p.OKBtn; }, Qt::Key_Escape, 2},
  };
  for (const Case& c : cases) {
    Soon([&] { SendKey(c.control(*BtnBottomDlg)->Widget(), c.key); });
    EXPECT_EQ(BtnBottomDlg->ShowModal(), c.result) << c.name;
  }
  // Enter on the About button opens the about box; the panel stays open.
  Soon([] {
    // Queued before the key is sent, because SendKey below returns only after the about box has
    // closed. The check that follows it therefore sees the panel after the box is gone.
    Soon([] {
      EXPECT_TRUE(AboutWin1->Visible());
      SendKey(AboutWin1->OKButton.Widget(), Qt::Key_Return);
    });
    SendKey(BtnBottomDlg->BitBtn2.Widget(), Qt::Key_Return);
    EXPECT_TRUE(BtnBottomDlg->Visible());
    BtnBottomDlg->OKBtn.Click();
  });
  EXPECT_EQ(BtnBottomDlg->ShowModal(), mrOk);
}

TEST_F(Program, ThePanelsTabOrder) {
  Soon([] {
    TBtnBottomDlg& p = *BtnBottomDlg;
    const auto destinations = p.RadioGroup1.FocusWidgets();
    const auto languages = p.RadioGroup2.FocusWidgets();
    // Each radio group is one stop, at its selected item.
    const std::vector<QWidget*> expected = {
        p.OKBtn.Widget(),     p.BitBtn1.Widget(),   p.CancelBtn.Widget(), p.CheckBox1.Widget(),
        p.CheckBox2.Widget(), p.CheckBox4.Widget(), p.CheckBox5.Widget(), destinations[3],
        p.Edit1.Widget(),     p.CheckBox3.Widget(), p.BitBtn2.Widget(),   languages[0]};
    std::vector<QWidget*> chain;
    QWidget* w = p.OKBtn.Widget();
    // The focus chain is a ring, so the walk starts at OK and stops on coming back to it. Widgets
    // that do not take Tab are skipped, but disabled ones count: CheckBox2, 4 and 5 are disabled
    // here and still have their places.
    do {
      if (w->focusPolicy() & Qt::TabFocus) chain.push_back(w);
      w = w->nextInFocusChain();
    } while (w != p.OKBtn.Widget());
    EXPECT_EQ(chain, expected);
    p.CancelBtn.Click();
  });
  BtnBottomDlg->ShowModal();
}

TEST_F(Program, ThePanelCannotBeClosedFromItsTitleBar) {
  Soon([] {
    QCloseEvent close;
    QCoreApplication::sendEvent(BtnBottomDlg->Widget(), &close);
    // The close event is refused and sets no result, so the modal loop goes on until OK ends it.
    EXPECT_EQ(BtnBottomDlg->ModalResult(), mrNone);
    BtnBottomDlg->OKBtn.Click();
  });
  EXPECT_EQ(BtnBottomDlg->ShowModal(), mrOk);
}

// The about box counts down 5, 4, 3, 2, 1, 0 on its timer and closes.
TEST_F(Program, AboutBoxCountsDownAndCloses) {
  std::vector<std::string> shown;
  Soon([&] {
    shown.push_back(AboutWin1->Label5.Caption());
    // The result is tested before each tick, so ticking stops once the box has closed. Five ticks
    // add 4, 3, 2, 1 and 0 to the 5 recorded first.
    while (AboutWin1->ModalResult() == mrNone && AboutWin1->Timer1.Tick()) {
      shown.push_back(AboutWin1->Label5.Caption());
    }
  });
  EXPECT_EQ(AboutWin1->ShowModal(), mrCancel);
  EXPECT_EQ(shown, (std::vector<std::string>{"5", "4", "3", "2", "1", "0"}));
  EXPECT_FALSE(AboutWin1->Timer1.Running());
}

TEST_F(Program, APanelClickSetsFiveAgainAndALabelClickDoesNot) {
  int ticks = 0;
  Soon([&] {
    // Three ticks take the count from 5 to 2, a value that a restart would visibly change.
    for (int i = 0; i < 3; ++i) AboutWin1->Timer1.Tick();
    ClickAt(AboutWin1->Label4.Widget(), QPoint(2, 2));
    EXPECT_EQ(AboutWin1->Label5.Caption(), "2");
    ClickAt(AboutWin1->ProgramIconView.Widget(), QPoint(16, 16));
    EXPECT_EQ(AboutWin1->Label5.Caption(), "2");
    ClickAt(AboutWin1->Panel1.Widget(), QPoint(300, 200));
    EXPECT_EQ(AboutWin1->Label5.Caption(), "5");
    while (AboutWin1->ModalResult() == mrNone && AboutWin1->Timer1.Tick()) ++ticks;
  });
  AboutWin1->ShowModal();
  // Five ticks after the panel click prove the restart; from 2 the box would have closed after
  // two.
  EXPECT_EQ(ticks, 5);
}

TEST_F(Program, AboutBoxOkClosesAtOnceAndTheNextShowingStartsAtFive) {
  Soon([] {
    AboutWin1->Timer1.Tick();
    AboutWin1->OKButton.Click();
  });
  EXPECT_EQ(AboutWin1->ShowModal(), mrOk);
  EXPECT_FALSE(AboutWin1->Timer1.Running());
  // Closing leaves the label where it stood, at 4. The return to 5 happens on the next showing.
  EXPECT_EQ(AboutWin1->Label5.Caption(), "4");
  Soon([] {
    EXPECT_EQ(AboutWin1->Label5.Caption(), "5");
    EXPECT_TRUE(AboutWin1->Timer1.Running());
    // The panel is no button, so Enter on it acts as the box's OK.
    SendKey(AboutWin1->Panel1.Widget(), Qt::Key_Return);
  });
  EXPECT_EQ(AboutWin1->ShowModal(), mrOk);
}

// Language events.

TEST_F(Program, ThePanelShowsTheStoredLanguage) {
  StartUp();
  struct Case {
    const char* param;
    int index;
    const char* section;  // nullptr: the texts stay
  };
  // The number may be hexadecimal, text that is no number or a missing entry counts as 0, and 7 is
  // brought down to the last index, 2. With -1 nothing is selected and the texts remain those of
  // the row before.
  const Case cases[] = {{"1", 1, "2"}, {"0x2", 2, "3"},     {"abc", 0, "1"},
                        {"", 0, "1"},  {"-1", -1, nullptr}, {"7", 2, "3"}};
  for (const Case& c : cases) {
    WriteLanguageFile(c.param);
    const std::vector<std::string> before = PanelTexts();
    RunPanel([&](TBtnBottomDlg& panel) {
      EXPECT_EQ(panel.RadioGroup2.ItemIndex(), c.index) << c.param;
      EXPECT_EQ(PanelTexts(), c.section ? SectionTexts(c.section) : before) << c.param;
      panel.CancelBtn.Click();
    });
  }
  EXPECT_TRUE(errors.empty());
}

// The prepared file is UTF-8 throughout; a user's older file with the
// Russian texts in Windows-1251 shows the same texts.
TEST_F(Program, RussianTextsFromTheUtf8FileAndFromAWindows1251One) {
  StartUp();
  std::ifstream in(GRABSTOW_INI, std::ios::binary);
  std::string prepared((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Decoding replaces invalid bytes with a substitute character, so the round trip gives back the
  // same bytes only if the file was valid UTF-8.
  EXPECT_EQ(QString::fromUtf8(prepared).toUtf8().toStdString(), prepared) << "not UTF-8";
  const auto param = prepared.find("\nparam=0\n");
  ASSERT_NE(param, std::string::npos);
  // The searched text is 9 bytes long, both line breaks included, and its replacement has the same
  // length.
  prepared.replace(param, 9, "\nparam=2\n");

  // The Russian section converted; the Spanish one has letters outside the
  // code page and stays as it is.
  const auto russian = prepared.find("\n[3]\n");
  ASSERT_NE(russian, std::string::npos);
  std::string utf8 = prepared.substr(russian);
  // Windows-1251 uses one byte for a character and UTF-8 at least one, so a buffer of the UTF-8
  // size is large enough.
  std::string converted(utf8.size(), '\0');
  iconv_t codec = iconv_open("CP1251", "UTF-8");
  ASSERT_NE(codec, reinterpret_cast<iconv_t>(-1));
  char* from = utf8.data();
  char* to = converted.data();
  std::size_t left = utf8.size(), room = converted.size();
  const std::size_t result = iconv(codec, &from, &left, &to, &room);
  // Closed before the result is checked, because a failed ASSERT leaves the function at once.
  iconv_close(codec);
  ASSERT_NE(result, static_cast<std::size_t>(-1));
  // iconv has reduced room to the number of unused bytes; taking it off leaves just the converted
  // text.
  converted.resize(converted.size() - room);
  const std::string windows1251 = prepared.substr(0, russian) + converted;

  for (const std::string& file : {prepared, windows1251}) {
    // The temporary stream is destroyed at the end of the statement, so the file is flushed and
    // closed before the panel reads it.
    std::ofstream(windir / "Grabstow.ini", std::ios::binary) << file;
    RunPanel([&](TBtnBottomDlg& panel) {
      // Compared on the Qt widgets as Unicode, so the check covers what the user sees whichever
      // encoding the file had.
      EXPECT_EQ(panel.Widget()->windowTitle(), QString::fromUtf8("Панель управления Snaprook"));
      EXPECT_EQ(static_cast<QAbstractButton*>(panel.CheckBox1.Widget())->text(),
                QString::fromUtf8("Показывать окно"));
      panel.CancelBtn.Click();
    });
  }
  EXPECT_TRUE(errors.empty());
}

// A key that the user's file lacks has the prepared file's text, and the
// file is not completed.
TEST_F(Program, AMissingKeyShowsTheShippedText) {
  StartUp();
  WriteLanguageFile("1", "Caption2");
  const std::string before = ReadText(windir / "Grabstow.ini");
  RunPanel([&](TBtnBottomDlg& panel) {
    EXPECT_EQ(panel.RadioGroup2.Caption(),
              GetPrivateProfileString("2", "Caption2", "<missing>", GRABSTOW_INI));
    // The fallback works key by key: this caption still comes from the user's file, although its
    // section lacks another one.
    EXPECT_EQ(panel.RadioGroup1.Caption(), "2:Caption1");
    panel.CancelBtn.Click();
  });
  EXPECT_EQ(ReadText(windir / "Grabstow.ini"), before);
}

TEST_F(Program, ChoosingALanguageStoresItAtOnceAndCancelKeepsIt) {
  StartUp();
  WriteLanguageFile("0");
  RunPanel([](TBtnBottomDlg& panel) {
    // Changing the index stores it and retitles the panel before the call returns; index 2 brings
    // in section 3.
    panel.RadioGroup2.SetItemIndex(2);
    EXPECT_EQ(StoredParam(), "2");
    EXPECT_EQ(PanelTexts(), SectionTexts("3"));
    panel.CancelBtn.Click();
  });
  EXPECT_EQ(StoredParam(), "2");
  RunPanel([](TBtnBottomDlg& panel) {
    EXPECT_EQ(panel.RadioGroup2.ItemIndex(), 2);
    EXPECT_EQ(PanelTexts(), SectionTexts("3"));
    panel.OKBtn.Click();
  });
}

TEST_F(Program, TheAboutBoxOverThePanelDoesNotReadTheFileAgain) {
  StartUp();
  WriteLanguageFile("1");
  RunPanel([this](TBtnBottomDlg& panel) {
    WriteLanguageFile("2");  // edited while the panel is open
    Soon([] { CountDownAbout(); });
    panel.BitBtn2.Click();
    // Closing the about box activates the panel again, yet it keeps section 2 and index 1 from its
    // own opening, although the file now says 2.
    EXPECT_EQ(PanelTexts(), SectionTexts("2"));
    EXPECT_EQ(panel.RadioGroup2.ItemIndex(), 1);
    panel.CancelBtn.Click();
  });
  // The next showing reads the edited file.
  RunPanel([](TBtnBottomDlg& panel) {
    EXPECT_EQ(PanelTexts(), SectionTexts("3"));
    panel.CancelBtn.Click();
  });
}

TEST_F(Program, AFailedStoreKeepsTheTextsAndReportsTheError) {
  StartUp();
  WriteLanguageFile("0");
  RunPanel([this](TBtnBottomDlg& panel) {
    // The Windows directory goes away under a plain file: nothing can be
    // written there.
    fs::remove_all(windir);
    std::ofstream(windir.string()) << "x";
    // WINDIR now points below a plain file, so the directory can be neither opened nor created.
    setenv("WINDIR", (windir / "sub").c_str(), 1);
    static_cast<QAbstractButton*>(panel.RadioGroup2.FocusWidgets()[1])->click();
    ASSERT_EQ(errors.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the path after it open.
    EXPECT_EQ(errors[0].rfind("Unable to write to ", 0), 0u) << errors[0];
    // The texts stay with section 1, while the selection itself has already moved to the item
    // clicked.
    EXPECT_EQ(PanelTexts(), SectionTexts("1"));
    EXPECT_EQ(panel.RadioGroup2.ItemIndex(), 1);
    panel.CancelBtn.Click();
  });
}

TEST_F(Program, ALanguageFileThatCannotBeReadActsAsAMissingOne) {
  StartUp();
  const fs::path file = windir / "Grabstow.ini";
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  // Opening a fifo for reading can block when there is no writer, and /dev/zero has no end, so a
  // plain read of either could hang the panel.
  const Case cases[] = {
      {"fifo", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0644), 0); }},
      {"device", [&] { fs::create_symlink("/dev/zero", file); }},
      {"10 MB",
       [&] {
         WriteLanguageFile("1");
         // Appends 10,485,760 bytes to a well-formed file whose param is 1. An index of 0
         // therefore shows that the file was passed over as a whole.
         std::ofstream(file, std::ios::binary | std::ios::app) << std::string(10 << 20, ';');
       }},
  };
  // The index reads as 0: the shipped English texts.
  const std::vector<std::string> shipped = ShippedTexts("1");
  for (const Case& c : cases) {
    c.make();
    // Looks at the link itself and not at the device behind it. The size is asked for regular
    // files alone, as the other kinds have none to compare.
    const auto type = fs::symlink_status(file).type();
    const auto size = type == fs::file_type::regular ? fs::file_size(file) : 0;
    RunPanel([&](TBtnBottomDlg& panel) {
      EXPECT_EQ(panel.RadioGroup2.ItemIndex(), 0) << c.name;
      EXPECT_EQ(PanelTexts(), shipped) << c.name;
      EXPECT_TRUE(errors.empty()) << c.name;
      // Choosing a language cannot store it, and leaves the file as it is.
      static_cast<QAbstractButton*>(panel.RadioGroup2.FocusWidgets()[2])->click();
      EXPECT_EQ(errors, std::vector<std::string>{"Unable to write to Grabstow.ini"}) << c.name;
      panel.CancelBtn.Click();
    });
    EXPECT_EQ(fs::symlink_status(file).type(), type) << c.name;
    if (type == fs::file_type::regular) {
      EXPECT_EQ(fs::file_size(file), size) << c.name;
    }
    // The path must be free before the next case creates its own entry there. For the symlink this
    // removes the link and not its target.
    fs::remove(file);
    errors.clear();
    BtnBottomDlg->RadioGroup2.SetItemIndex(0);
  }
}
