// The forms layer: texts at the Qt boundary, controls raising their events,
// modal runs, the active-form model, dialog keys, ShowWindow and the error box.

#include <QApplication>
#include <QBackingStore>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "platform/core/exceptions.h"
#include "platform/forms/extctrls.h"
#include "platform/forms/qttext.h"
#include "platform/forms/stdctrls.h"
#include "tests/forms/forms_test_main.h"

namespace {

// A dialog with the parts the tests need: an edit field, a check box, a
// radio group, a default and a cancel button, another button, a panel with
// a label.
class TTestDialog : public TForm {
 public:
  explicit TTestDialog(TComponent* owner, unsigned icons = 0)
      : TForm(owner, "TTestDialog"),
        OK(this),
        Cancel(this),
        Other(this),
        Edit(this),
        Box(this),
        Group(this),
        Panel(this),
        PanelLabel(&Panel) {
    SetBorderStyle(TFormBorderStyle::bsDialog);
    SetBorderIcons(icons);
    SetClientSize(300, 200);
    OK.SetKind(TBitBtnKind::bkOK);
    Cancel.SetKind(TBitBtnKind::bkCancel);
    Other.SetModalResult(mrYes);
    Other.SetDefault(true);  // default too, but after OK in the order
    Edit.SetBounds(8, 8, 100, 20);
    Box.SetBounds(8, 30, 100, 17);
    Group.SetBounds(8, 50, 200, 60);
    Group.SetItems({"a", "b", "c"});
    Panel.SetBounds(8, 120, 200, 40);
    PanelLabel.SetBounds(4, 4, 50, 13);
    PanelLabel.SetCaption("label");
    OnActivate = [this](TObject*) { ++activations; };
    OnClose = [this](TObject*, TCloseAction&) { ++closes; };
  }
  TBitBtn OK;
  TBitBtn Cancel;
  TButton Other;
  TEdit Edit;
  TCheckBox Box;
  TRadioGroup Group;
  TPanel Panel;
  TLabel PanelLabel;
  int activations = 0;
  int closes = 0;
};

class TTestMain : public TForm {
 public:
  explicit TTestMain(TComponent* owner) : TForm(owner, "TTestMain") {
    SetClientSize(200, 100);
    OnActivate = [this](TObject*) { ++activations; };
  }
  int activations = 0;
};

void SendKey(QWidget* widget, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &press);
}

void ClickAt(QWidget* widget, QPoint at) {
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), widget->mapToGlobal(QPointF(at)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), widget->mapToGlobal(QPointF(at)),
                      Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &press);
  QCoreApplication::sendEvent(widget, &release);
}

}  // namespace

// Texts: valid UTF-8 as UTF-8, anything else as Windows-1251.
TEST(QtText, DecodesUtf8AndWindows1251) {
  struct Case {
    std::string bytes;
    QString shown;
  };
  const Case cases[] = {
      {"Screen00", QStringLiteral("Screen00")},
      {"\xD0\xAF\xD0\xB7\xD1\x8B\xD0\xBA", QString::fromUtf8("Язык")},  // UTF-8
      {"\xDF\xE7\xFB\xEA", QString::fromUtf8("Язык")},                  // Windows-1251
      {"\xA8\xB8\xB9\x88", QString::fromUtf8("Ёё№€")},
      {"\xC0\xAF", QString::fromUtf8("АЇ")},            // overlong UTF-8 is not UTF-8
      {"\xED\xA0\x80", QString::fromUtf8("н\u00A0Ђ")},  // nor is a surrogate
      {"\x98", QString(QChar(0xFFFD))},
  };
  for (const Case& c : cases) EXPECT_EQ(ToQString(c.bytes), c.shown) << c.bytes;
}

using Controls = FormsTest;

TEST_F(Controls, CheckBoxRaisesClickOnEveryChangeOfTheTick) {
  TTestDialog form(app.get());
  int clicks = 0;
  form.Box.OnClick = [&](TObject*) { ++clicks; };
  form.Box.SetChecked(false);  // no change
  EXPECT_EQ(clicks, 0);
  form.Box.SetChecked(true);
  EXPECT_EQ(clicks, 1);
  static_cast<QCheckBox*>(form.Box.Widget())->click();  // the user
  EXPECT_EQ(clicks, 2);
  EXPECT_FALSE(form.Box.Checked());
}

TEST_F(Controls, RadioGroupKeepsItsIndexInRangeAndRaisesClickOnChange) {
  TTestDialog form(app.get());
  std::vector<int> seen;
  form.Group.OnClick = [&](TObject*) { seen.push_back(form.Group.ItemIndex()); };
  struct Case {
    int set, expected;
  };
  const Case cases[] = {{1, 1}, {1, 1}, {7, 2}, {-5, -1}, {0, 0}};
  for (const Case& c : cases) {
    form.Group.SetItemIndex(c.set);
    EXPECT_EQ(form.Group.ItemIndex(), c.expected) << c.set;
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 2, -1, 0}));
  // The user: another item selects it; the selected one stays selected.
  const auto buttons = form.Group.FocusWidgets();
  static_cast<QRadioButton*>(buttons[2])->click();
  static_cast<QRadioButton*>(buttons[2])->click();
  EXPECT_EQ(form.Group.ItemIndex(), 2);
  EXPECT_TRUE(static_cast<QRadioButton*>(buttons[2])->isChecked());
  EXPECT_FALSE(static_cast<QRadioButton*>(buttons[0])->isChecked());
  EXPECT_EQ(seen.back(), 2);
  EXPECT_EQ(seen.size(), 5u);
}

// The keyboard: the group is one tab stop, entered at the selected item (the
// first while none is selected); arrows move the selection, wrapping at the
// ends, each move raising OnClick; Tab and Shift+Tab leave the group.
TEST_F(Controls, RadioGroupIsOneTabStopAndArrowsMoveTheSelection) {
  TTestDialog dialog(app.get());
  dialog.Group.SetItemIndex(1);
  std::vector<int> clicks;
  dialog.Group.OnClick = [&](TObject*) { clicks.push_back(dialog.Group.ItemIndex()); };
  Soon([&] {
    if (!QTest::qWaitForWindowActive(dialog.Widget())) {
      ADD_FAILURE() << "the dialog did not become active";
      dialog.SetModalResult(mrOk);
      return;
    }
    const auto items = dialog.Group.FocusWidgets();
    auto focused = [&]() -> std::string {
      QWidget* w = QApplication::focusWidget();
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (w == items[i]) return dialog.Group.Items()[i];
      }
      if (w == dialog.Box.Widget()) return "box";
      if (w == dialog.OK.Widget()) return "OK";
      return "other";
    };
    auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
      QTest::keyClick(QApplication::focusWidget(), key, modifiers);
      return focused();
    };
    dialog.Box.SetFocus();
    EXPECT_EQ(press(Qt::Key_Tab), "b");
    struct Step {
      Qt::Key key;
      const char* focus;
      int index;
    };
    const Step steps[] = {{Qt::Key_Down, "c", 2},
                          {Qt::Key_Down, "a", 0},
                          {Qt::Key_Up, "c", 2},
                          {Qt::Key_Right, "a", 0},
                          {Qt::Key_Left, "c", 2}};
    for (const Step& step : steps) {
      EXPECT_EQ(press(step.key), step.focus) << step.key;
      EXPECT_EQ(dialog.Group.ItemIndex(), step.index) << step.key;
    }
    EXPECT_EQ(clicks, (std::vector<int>{2, 0, 2, 0, 2}));
    EXPECT_EQ(press(Qt::Key_Backtab, Qt::ShiftModifier), "box");
    EXPECT_EQ(press(Qt::Key_Tab), "c");
    EXPECT_EQ(press(Qt::Key_Tab), "OK");  // out of the group, round to the first stop
    dialog.Group.SetItemIndex(-1);
    dialog.Box.SetFocus();
    EXPECT_EQ(press(Qt::Key_Tab), "a");
    EXPECT_EQ(dialog.Group.ItemIndex(), -1);  // entering selects nothing
    EXPECT_EQ(press(Qt::Key_Down), "b");
    EXPECT_EQ(dialog.Group.ItemIndex(), 1);
    dialog.SetModalResult(mrOk);
  });
  EXPECT_EQ(dialog.ShowModal(), mrOk);
}

TEST_F(Controls, EditGivesBackTheBytesItWasGiven) {
  TTestDialog form(app.get());
  const std::string cp1251 = "\xCF\xF0\xE8\xEC\xE5\xF0";
  form.Edit.SetText(cp1251);
  EXPECT_EQ(form.Edit.Text(), cp1251);
  static_cast<QLineEdit*>(form.Edit.Widget())->setText(QStringLiteral("typed"));
  EXPECT_EQ(form.Edit.Text(), "typed");
}

TEST_F(Controls, PanelCountsClicksOnItsFreeAreaOnly) {
  TTestDialog form(app.get());
  int clicks = 0;
  form.Panel.OnClick = [&](TObject*) { ++clicks; };
  form.Show();
  ClickAt(form.Panel.Widget(), QPoint(150, 30));
  EXPECT_EQ(clicks, 1);
  ClickAt(form.PanelLabel.Widget(), QPoint(2, 2));
  EXPECT_EQ(clicks, 1);
  TImage icon(&form);
  TImageView iconView(&form.Panel, icon);
  icon.SetBounds(100, 4, 32, 32);
  ClickAt(iconView.Widget(), QPoint(16, 16));
  EXPECT_EQ(clicks, 1);
}

// A group box's frame runs through the middle of its caption, so that the
// children's rows, from the box's top edge down, lie inside it; disabled
// captions take the disabled text colour even with a fixed font colour.
TEST_F(Controls, GroupBoxFrameAndDisabledCaptions) {
  TTestMain form(app.get());
  form.SetFont(TFont{"MS Sans Serif", -11, true, clBlack});
  TGroupBox box(&form);
  box.SetBounds(8, 8, 180, 65);
  box.SetCaption("Group");
  TCheckBox check(&box);
  check.SetBounds(8, 16, 160, 17);
  check.SetCaption("Check");
  form.Show();
  Pump();
  // The frame's dark lines: rows whose right half is one colour other than
  // the background.
  const QImage image = box.Widget()->grab().toImage();
  const QRgb background = box.Widget()->palette().color(QPalette::Window).rgb();
  std::vector<int> lines;
  for (int y = 0; y < image.height(); ++y) {
    bool line = true;
    for (int x = 120; x < 170 && line; ++x) {
      line = image.pixel(x, y) == image.pixel(120, y) && image.pixel(x, y) != background;
    }
    if (line) lines.push_back(y);
  }
  ASSERT_FALSE(lines.empty());
  const int textHeight = QFontMetrics(box.Widget()->font()).height();
  EXPECT_EQ(lines.front(), textHeight / 2 - 1);
  for (int y : lines) EXPECT_TRUE(y < 16 || y >= 16 + 17) << "a frame line at row " << y;

  const QPalette palette = check.Widget()->palette();
  EXPECT_EQ(palette.color(QPalette::Active, QPalette::WindowText), QColor(Qt::black));
  EXPECT_NE(palette.color(QPalette::Disabled, QPalette::WindowText), QColor(Qt::black));
}

TEST_F(Controls, TimerTicksOnlyWhileRunning) {
  TTimer timer;
  int ticks = 0;
  timer.SetEnabled(false);
  timer.OnTimer = [&](TObject*) { ++ticks; };
  EXPECT_FALSE(timer.Tick());
  timer.SetEnabled(true);
  EXPECT_EQ(timer.Interval(), 1000u);
  EXPECT_TRUE(timer.Tick());
  timer.SetInterval(0);
  EXPECT_FALSE(timer.Tick());
  EXPECT_EQ(ticks, 1);
}

TEST_F(Controls, ImageViewPlacesThePicture) {
  TTestMain form(app.get());
  TImage image(&form);
  TImageView view(&form, image);
  image.SetBounds(0, 0, 100, 80);
  image.Picture().Bitmap().SetSize(40, 20, 24);
  struct Case {
    bool center, stretch;
    int left, top, width, height;
  };
  const Case cases[] = {{false, false, 0, 0, 40, 20},
                        {true, false, 30, 30, 40, 20},
                        {false, true, 0, 0, 100, 80},
                        {true, true, 0, 0, 100, 80}};
  for (const Case& c : cases) {
    image.SetCenter(c.center);
    image.SetStretch(c.stretch);
    int l, t, w, h;
    view.DestRect(l, t, w, h);
    EXPECT_EQ((std::vector<int>{l, t, w, h}), (std::vector<int>{c.left, c.top, c.width, c.height}))
        << c.center << c.stretch;
  }
  view.SetAlign(TAlign::alClient);
  EXPECT_EQ(view.Width(), 200);
  EXPECT_EQ(view.Height(), 100);
}

// The image's popup menu, driven through the window system as a mouse and
// keyboard drive it. A right click soon after the last one, the menu closed
// by a key in between, is a double click to Qt: the menu opens all the same
// and stays open.
TEST_F(Controls, ImageMenuOpensOnTheRightButtonsRelease) {
  TTestMain form(app.get());
  TImage image(&form);
  TImageView view(&form, image);
  view.SetAlign(TAlign::alClient);
  TPopupMenu menu(&form);
  TMenuItem item(&form);
  item.SetCaption("Item");
  menu.Add(&item);
  view.SetPopupMenu(&menu);
  form.Show();
  QWindow* window = form.Widget()->windowHandle();
  ASSERT_NE(window, nullptr);
  const QPointF at(100, 50);
  const QPointF global = form.Widget()->mapToGlobal(at);
  int time = 1000;
  auto right = [&](QEvent::Type type) {
    const Qt::MouseButtons down =
        type == QEvent::MouseButtonPress ? Qt::MouseButtons(Qt::RightButton) : Qt::NoButton;
    qt_handleMouseEvent(window, at, global, down, Qt::RightButton, type, Qt::NoModifier, time);
    time += 50;
    Pump();
  };
  auto open = [] { return QApplication::activePopupWidget() != nullptr; };

  right(QEvent::MouseButtonPress);
  EXPECT_FALSE(open()) << "the menu opened on the press";
  right(QEvent::MouseButtonRelease);
  ASSERT_TRUE(open());
  EXPECT_EQ(QApplication::activePopupWidget(), menu.Menu());
  QTest::keyClick(menu.Menu(), Qt::Key_Escape);
  Pump();
  ASSERT_FALSE(open());

  right(QEvent::MouseButtonPress);
  right(QEvent::MouseButtonRelease);
  EXPECT_TRUE(open()) << "the second right click left no menu";
  if (open()) QApplication::activePopupWidget()->close();
}

using Modal = FormsTest;

TEST_F(Modal, ShowModalReturnsTheResultOfTheButtonAndHidesTheForm) {
  TTestDialog dialog(app.get());
  Soon([&] {
    EXPECT_TRUE(dialog.Visible());
    dialog.Other.Click();
  });
  EXPECT_EQ(dialog.ShowModal(), mrYes);
  EXPECT_FALSE(dialog.Visible());
  EXPECT_EQ(dialog.closes, 1);
}

TEST_F(Modal, AVisibleFormCannotBeShownModally) {
  TTestDialog dialog(app.get());
  Soon([&] {
    try {
      dialog.ShowModal();
      ADD_FAILURE() << "no error";
    } catch (const EInvalidOperation& e) {
      EXPECT_EQ(e.Message(), "Cannot make a visible window modal");
    }
    EXPECT_TRUE(dialog.Visible());
    dialog.SetModalResult(mrOk);
  });
  EXPECT_EQ(dialog.ShowModal(), mrOk);
}

// A window manager may iconify a modal form; asking for it again brings it
// back without an error (EAbort, which the error box never shows).
TEST_F(Modal, AnIconifiedModalFormComesBackWhenShownAgain) {
  TTestDialog dialog(app.get());
  Soon([&] {
    dialog.Widget()->showMinimized();
    EXPECT_TRUE(dialog.Iconified());
    GuardedCall([&] { dialog.ShowModal(); });
    EXPECT_FALSE(dialog.Iconified());
    EXPECT_TRUE(dialog.Visible());
    dialog.SetModalResult(mrOk);
  });
  EXPECT_EQ(dialog.ShowModal(), mrOk);
  EXPECT_TRUE(errors.empty());
}

TEST_F(Modal, CloseEndsAModalRunWithCancelAndTerminateEndsEveryRun) {
  TTestDialog dialog(app.get());
  Soon([&] { dialog.Close(); });
  EXPECT_EQ(dialog.ShowModal(), mrCancel);
  Soon([&] { app->Terminate(); });
  EXPECT_EQ(dialog.ShowModal(), mrCancel);
}

TEST_F(Modal, TitleBarCloseNeedsACloseBox) {
  for (unsigned icons : {0u, unsigned{biSystemMenu}}) {
    TTestDialog dialog(app.get(), icons);
    Soon([&] {
      QCloseEvent close;
      QCoreApplication::sendEvent(dialog.Widget(), &close);
      // Without a close box the request is ignored and the run goes on.
      if (dialog.ModalResult() == mrNone) dialog.SetModalResult(mrOk);
    });
    EXPECT_EQ(dialog.ShowModal(), icons == 0 ? mrOk : mrCancel) << icons;
  }
}

// The active form: OnActivate when the focus moves into a form that did not
// hold the role; not when a modal run hands the role back, not when the
// window system activates the same form again.
TEST_F(Modal, ActivationFollowsTheActiveFormModel) {
  TTestMain main(app.get());
  TTestDialog dialog(app.get());
  main.Show();
  EXPECT_EQ(main.activations, 1);
  EXPECT_EQ(app->ActiveForm(), &main);
  for (int run = 1; run <= 2; ++run) {
    Soon([&] {
      EXPECT_EQ(app->ActiveForm(), &dialog);
      // The window system activating the form below the modal one changes
      // nothing.
      QEvent activate(QEvent::WindowActivate);
      QCoreApplication::sendEvent(main.Widget(), &activate);
      EXPECT_EQ(app->ActiveForm(), &dialog);
      dialog.SetModalResult(mrOk);
    });
    dialog.ShowModal();
    EXPECT_EQ(dialog.activations, run);
    EXPECT_EQ(app->ActiveForm(), &main);
  }
  // Coming back from another application to the same form.
  QEvent deactivate(QEvent::WindowDeactivate);
  QCoreApplication::sendEvent(main.Widget(), &deactivate);
  QEvent activate(QEvent::WindowActivate);
  QCoreApplication::sendEvent(main.Widget(), &activate);
  main.Hide();
  main.Show();
  EXPECT_EQ(main.activations, 1);
}

// The default-button frame is drawn on one button: the focused one, else
// the first default button.
TEST_F(Modal, TheDefaultFrameFollowsTheFocus) {
  TTestDialog dialog(app.get());
  Soon([&] {
    auto drawnDefault = [&] {
      std::vector<std::string> drawn;
      for (TButton* b : {static_cast<TButton*>(&dialog.OK), static_cast<TButton*>(&dialog.Cancel),
                         &dialog.Other}) {
        if (static_cast<QPushButton*>(b->Widget())->isDefault()) drawn.push_back(b->Caption());
      }
      return drawn;
    };
    dialog.Other.SetCaption("Other");
    EXPECT_EQ(drawnDefault(), std::vector<std::string>{"OK"});
    dialog.Cancel.SetFocus();
    Pump();
    EXPECT_EQ(drawnDefault(), std::vector<std::string>{"Cancel"});
    dialog.Other.SetFocus();
    Pump();
    EXPECT_EQ(drawnDefault(), std::vector<std::string>{"Other"});
    dialog.Edit.SetFocus();
    Pump();
    EXPECT_EQ(drawnDefault(), std::vector<std::string>{"OK"});
    dialog.SetModalResult(mrOk);
  });
  dialog.SetActiveControl(&dialog.OK);
  dialog.ShowModal();
}

TEST_F(Modal, EnterAndEscapeGoToTheButtonsByFocus) {
  struct Case {
    const char* name;
    QWidget* (*target)(TTestDialog&);
    int key;
    TModalResult result;
  };
  const Case cases[] = {
      {"edit, Enter", [](TTestDialog& d) { return d.Edit.Widget(); }, Qt::Key_Return, mrOk},
      {"check box, Enter", [](TTestDialog& d) { return d.Box.Widget(); }, Qt::Key_Enter, mrOk},
      {"other button, Enter", [](TTestDialog& d) { return d.Other.Widget(); }, Qt::Key_Return,
       mrYes},
      {"cancel button, Enter", [](TTestDialog& d) { return d.Cancel.Widget(); }, Qt::Key_Return,
       mrCancel},
      {"edit, Esc", [](TTestDialog& d) { return d.Edit.Widget(); }, Qt::Key_Escape, mrCancel},
      {"other button, Esc", [](TTestDialog& d) { return d.Other.Widget(); }, Qt::Key_Escape,
       mrCancel},
  };
  for (const Case& c : cases) {
    TTestDialog dialog(app.get());
    Soon([&] { SendKey(c.target(dialog), c.key); });
    EXPECT_EQ(dialog.ShowModal(), c.result) << c.name;
  }
}

TEST_F(Modal, AnErrorInAHandlerGoesToTheErrorBoxAndTheProgramGoesOn) {
  TTestDialog dialog(app.get());
  dialog.Other.OnClick = [](TObject*) { throw EInvalidOperation("broken"); };
  Soon([&] {
    static_cast<QWidget*>(dialog.Other.Widget())->setFocus();
    SendKey(dialog.Other.Widget(), Qt::Key_Return);
  });
  // The button set the result before its handler failed; the run ends.
  EXPECT_EQ(dialog.ShowModal(), mrYes);
  EXPECT_EQ(errors, std::vector<std::string>{"broken"});
}

// Ctrl+C in the standard error box puts the box's text on the clipboard;
// other keys and other forms leave the clipboard alone.
TEST_F(Modal, TheErrorBoxCopiesItsTextOnCtrlC) {
  QClipboard& clipboard = *QGuiApplication::clipboard();
  clipboard.setText(QStringLiteral("before"));
  TTestDialog dialog(app.get());
  Soon([&] {
    QTest::keyClick(dialog.OK.Widget(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard.text(), QStringLiteral("before"));
    Soon([&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->windowTitle(), QStringLiteral("forms_tests"));
      QWidget* focus = box->focusWidget() ? box->focusWidget() : box;
      QTest::keyClick(focus, Qt::Key_C);
      EXPECT_EQ(clipboard.text(), QStringLiteral("before"));
      QTest::keyClick(focus, Qt::Key_C, Qt::ControlModifier);
      EXPECT_EQ(clipboard.text(), QString::fromUtf8("Cannot create file /tmp/Снимок00.BMP"));
      EXPECT_TRUE(box->isVisible());  // copying does not close the box
      box->accept();
    });
    app->ShowException(
        EFCreateError("/tmp/\xD1\xED\xE8\xEC\xEE\xEA"
                      "00.BMP"));
    dialog.SetModalResult(mrOk);
  });
  EXPECT_EQ(dialog.ShowModal(), mrOk);
}

// A failed allocation shows the platform's text, not the library's name.
TEST_F(Modal, TheErrorBoxSaysOutOfMemoryForAFailedAllocation) {
  for (const std::exception_ptr& failure :
       {std::make_exception_ptr(std::bad_alloc()),
        std::make_exception_ptr(std::length_error("vector::_M_default_append"))}) {
    QString shown;
    Soon([&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      shown = box->text();
      box->accept();
    });
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      app->ShowException(e);
    }
    EXPECT_EQ(shown, QStringLiteral("Out of memory"));
  }
}

TEST_F(Modal, MessagesReachTheHandlerThroughTheRegistry) {
  TTestMain main(app.get());
  main.SetMessageHandler(WM_USER + 1, [](TMessage& m) { m.Result = 42; });
  main.SetMessageHandler(WM_USER + 2, [](TMessage&) { throw EInvalidOperation("failed"); });
  EXPECT_EQ(FindWindow("TTestMain", nullptr), main.Handle());
  EXPECT_EQ(SendMessage(main.Handle(), WM_USER + 1, 0, 0), 42);
  EXPECT_EQ(SendMessage(main.Handle(), WM_USER + 2, 0, 0), 0);
  EXPECT_EQ(errors, std::vector<std::string>{"failed"});
}

// Handlers run inside the error boxes of failed messages, up to three boxes
// one inside the other; the third holds its kind: further messages of it
// wait, in order and each on its own, while other kinds run at once.
TEST_F(Modal, FailedMessagesNestUpToThreeBoxesThenWaitInOrder) {
  TTestMain main(app.get());
  constexpr UINT kFail = WM_USER + 1, kSame = WM_USER + 2, kOther = WM_USER + 3;
  std::vector<std::string> ran;
  int boxes = 0;
  WPARAM next = 1;
  main.SetMessageKind(kSame, kFail);
  main.SetMessageHandler(kFail, [&](TMessage& m) {
    ran.push_back("fail " + std::to_string(m.WParam) + " in " + std::to_string(boxes));
    throw EInvalidOperation("failed " + std::to_string(m.WParam));  // each its own text
  });
  main.SetMessageHandler(kSame, [&](TMessage&) { ran.push_back("same"); });
  main.SetMessageHandler(kOther, [&](TMessage&) { ran.push_back("other"); });
  app->OnException = [&](TObject*, const std::exception&) {
    ++boxes;
    if (next <= 4) SendMessage(main.Handle(), kFail, next++, 0);
    if (boxes == 3) {
      SendMessage(main.Handle(), kSame, 0, 0);
      SendMessage(main.Handle(), kSame, 0, 0);  // equal, and not merged
      SendMessage(main.Handle(), kOther, 0, 0);
    }
    --boxes;
  };
  SendMessage(main.Handle(), kFail, 0, 0);
  EXPECT_EQ(ran, (std::vector<std::string>{"fail 0 in 0", "fail 1 in 1", "fail 2 in 2", "other"}));
  Pump();
  EXPECT_EQ(ran, (std::vector<std::string>{"fail 0 in 0", "fail 1 in 1", "fail 2 in 2", "other",
                                           "fail 3 in 0", "same", "same", "fail 4 in 0"}));
}

// A failure of the same kind with the text of a box that is up shows no box
// of its own: a flood of equal failures gives one box, and every one of
// them runs.
TEST_F(Modal, AnEqualFailureInsideItsBoxShowsNoOtherBox) {
  TTestMain main(app.get());
  constexpr UINT kFail = WM_USER + 1, kPanel = WM_USER + 2;
  int runs = 0, boxes = 0;
  main.SetMessageHandler(kFail, [&](TMessage&) {
    ++runs;
    throw EInvalidOperation("failed");
  });
  main.SetMessageHandler(kPanel, [&](TMessage&) { throw EInvalidOperation("failed"); });
  app->OnException = [&](TObject*, const std::exception&) {
    if (++boxes > 1) return;
    for (int i = 0; i < 1000; ++i) SendMessage(main.Handle(), kFail, 0, 0);
    SendMessage(main.Handle(), kPanel, 0, 0);  // another kind: its own box
  };
  SendMessage(main.Handle(), kFail, 0, 0);
  Pump();
  EXPECT_EQ(runs, 1001);
  EXPECT_EQ(boxes, 2);
}

TEST_F(Modal, ShowWindowCommands) {
  TTestMain main(app.get());
  struct Case {
    int command;
    bool visible, maximized, before;
  };
  const Case cases[] = {{SW_SHOWNORMAL, true, false, false},
                        {SW_SHOWMAXIMIZED, true, true, true},
                        {SW_SHOWNORMAL, true, false, true},
                        {SW_HIDE, false, false, true},
                        {SW_HIDE, false, false, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(ShowWindow(main.Handle(), c.command) != 0, c.before) << c.command;
    EXPECT_EQ(main.Visible(), c.visible) << c.command;
    if (c.visible) {
      EXPECT_EQ(main.Widget()->isMaximized(), c.maximized) << c.command;
    }
  }
  EXPECT_EQ(ShowWindow(nullptr, SW_SHOWNORMAL), 0);
}

// A hidden form holds no window image; shown again, it is painted whole.
TEST_F(Modal, AHiddenFormGivesBackItsWindowImage) {
  TTestMain main(app.get());
  int paints = 0;
  main.OnPaint = [&](TObject*) { ++paints; };
  main.Show();
  Pump();
  QBackingStore* store = main.Widget()->backingStore();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->size(), QSize(200, 100));
  main.Hide();
  EXPECT_TRUE(store->size().isEmpty());
  const int before = paints;
  main.Show();
  Pump();
  EXPECT_EQ(store->size(), QSize(200, 100));
  EXPECT_GT(paints, before);
}

TEST_F(Modal, ClosingTheMainFormEndsTheRun) {
  TTestMain* main = nullptr;
  app->CreateForm(main);
  EXPECT_EQ(app->MainForm(), main);
  Soon([&] { main->Close(); });
  app->Run();
  EXPECT_TRUE(app->Terminated());
}
