// The X11 backend against a private Xvfb: raw keys into the hook chain, the
// Print Screen snapshot at every screen depth, the clipboard as other
// programs see it, and windows of other processes.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QStringList>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "platform/core/graphics.h"
#include "platform/core/pagebuffer.h"
#include "platform/system/clipboard.h"
#include "platform/system/keyhook.h"
#include "platform/system/winapi.h"
#include "platform/system/x11/connection.h"
#include "platform/system/x11/protocol.h"
#include "platform/system/x11/snapshot.h"
#include "tests/testnames.h"
#include "xvfb.h"

namespace {

// Drives the X11 code from both sides: this process hooks keys, grabs the screen, reads the
// clipboard and registers windows, while a second X connection or a child process plays the other
// program. The main process starts a private X server and a Qt application, then runs the tests,
// which wait by polling a condition while Qt events are processed. Cases that need another server,
// or a second process with a window, start this same executable again with a special first
// argument, and main sends them to a function whose exit code is the result.
bool WaitFor(const std::function<bool()>& done, int ms = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    // The condition is tested before the clock, so one that already holds costs no wait. A
    // condition that is constantly false turns the call into a pause of ms during which events
    // still run.
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A second client: what another program on the display does.
struct Client {
  // A null name means the DISPLAY variable, so that must be set before a Client is made.
  Display* dpy = XOpenDisplay(nullptr);
  ~Client() {
    if (dpy) XCloseDisplay(dpy);
  }
  void Key(KeySym keysym, bool down) {
    // The last argument is a delay in milliseconds, not a timestamp; CurrentTime is 0, so the
    // event is due at once.
    XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, keysym), down, CurrentTime);
    // Xlib buffers requests, and without the flush the key might not reach the server while the
    // test waits for it.
    XFlush(dpy);
  }
  std::vector<Window> RootList() {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::vector<Window> ids;
    XGetWindowProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_SNAPROOK_WINDOWS", False), 0,
                       1024, False, XA_WINDOW, &type, &format, &count, &after, &data);
    if (data) {
      // Xlib hands back 32-bit property items as an array of long, 8 bytes apiece on 64-bit Linux,
      // so stepping through them as 32-bit integers would misread the list.
      for (unsigned long i = 0; i < count; ++i) ids.push_back(reinterpret_cast<long*>(data)[i]);
      XFree(data);
    }
    return ids;
  }
};

// One call of the hook: the key, the state bits the tests compare, and whether the clipboard held
// a full-screen bitmap at that moment.
struct Seen {
  WPARAM vk;
  LPARAM bits;
  bool clipboardHadScreen;
};
// Filled by Recorder and shared by the tests that install it, so a test clears it before sending
// keys.
std::vector<Seen> seen;

LRESULT Recorder(int code, WPARAM wParam, LPARAM lParam) {
  bool screen = false;
  // The clipboard is read inside the hook call, on key-down, because the point is what a hook can
  // already find there; reading it later would not show the order.
  if (wParam == VK_SNAPSHOT && !(lParam & KF_UP) && IsClipboardFormatAvailable(CF_BITMAP)) {
    TBitmap b;
    GetClipboardBitmap(b);
    screen = b.Width() == 320 && b.Height() == 200 && b.BitCount() == 32;
  }
  // Masks lParam down to three flags, so other bits it may carry do not disturb the comparison.
  seen.push_back({wParam, lParam & (KF_ALTDOWN | KF_REPEAT | KF_UP), screen});
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST(X11Keys, RawKeysReachTheChainWithBaseKeysAndTrackedState) {
  seen.clear();
  HHOOK hook = SetWindowsHookEx(WH_KEYBOARD, Recorder, nullptr, 0);
  ASSERT_NE(hook, nullptr);
  Client other;
  // Five groups: Print alone, Alt+Print, Ctrl+Pause, Alt+Pause and a plain letter, sixteen events
  // in all. X keymaps commonly give Print and Pause another keysym under Alt or Ctrl, but the hook
  // is expected to report the base key.
  const std::vector<std::pair<KeySym, bool>> keys = {
      {XK_Print, true},  {XK_Print, false},     {XK_Alt_L, true},     {XK_Print, true},
      {XK_Print, false}, {XK_Alt_L, false},     {XK_Control_L, true}, {XK_Pause, true},
      {XK_Pause, false}, {XK_Control_L, false}, {XK_Alt_L, true},     {XK_Pause, true},
      {XK_Pause, false}, {XK_Alt_L, false},     {XK_a, true},         {XK_a, false}};
  for (const auto& [key, down] : keys) other.Key(key, down);
  // Waits for at least this many events; the exact size check further down then catches surplus
  // ones.
  ASSERT_TRUE(WaitFor([&] { return seen.size() >= keys.size(); }));

  // Alt counts as held in its own key-down but no longer in its key-up, so VK_MENU comes with A
  // first and without it later. Ctrl sets none of the three flags, and a key-up carries both R and
  // U.
  const LPARAM A = KF_ALTDOWN, R = KF_REPEAT, U = KF_UP;
  const std::vector<std::pair<WPARAM, LPARAM>> expected = {
      {VK_SNAPSHOT, 0},         {VK_SNAPSHOT, R | U}, {VK_MENU, A},    {VK_SNAPSHOT, A},
      {VK_SNAPSHOT, A | R | U}, {VK_MENU, R | U},     {VK_CONTROL, 0}, {VK_PAUSE, 0},
      {VK_PAUSE, R | U},        {VK_CONTROL, R | U},  {VK_MENU, A},    {VK_PAUSE, A},
      {VK_PAUSE, A | R | U},    {VK_MENU, R | U},     {'A', 0},        {'A', R | U}};
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(seen[i].vk, expected[i].first) << "event " << i;
    EXPECT_EQ(seen[i].bits, expected[i].second) << "event " << i;
  }
  EXPECT_TRUE(seen[0].clipboardHadScreen) << "the snapshot comes before the key-down";
  EXPECT_TRUE(UnhookWindowsHookEx(hook));

  // No hook, no events.
  seen.clear();
  other.Key(XK_Pause, true);
  other.Key(XK_Pause, false);
  // Nothing can be waited for when nothing should come, so this gives stray events 200 ms to
  // arrive.
  WaitFor([] { return false; }, 200);
  EXPECT_TRUE(seen.empty());
}

TEST(X11Clipboard, OtherProgramsPasteTheSnapshot) {
  HHOOK hook = SetWindowsHookEx(WH_KEYBOARD, Recorder, nullptr, 0);
  ASSERT_NE(hook, nullptr);
  Client other;
  seen.clear();
  other.Key(XK_Print, true);
  other.Key(XK_Print, false);
  // The key-up comes after the snapshot, so once both events are recorded the bitmap is ready to
  // be pasted.
  ASSERT_TRUE(WaitFor([] { return seen.size() == 2; }));
  for (const char* type : {"image/png", "image/bmp"}) {
    QProcess xclip;
    xclip.start("xclip", {"-selection", "clipboard", "-t", type, "-o"});
    // Qt events must keep running while xclip works, because it asks this very process for the
    // data; the loop does that where a blocking wait would not.
    ASSERT_TRUE(WaitFor([&] { return xclip.state() == QProcess::NotRunning; }, 10000)) << type;
    // No format is named, so Qt recognises PNG or BMP from the bytes. Empty or broken output gives
    // a null image, whose size fails the next check.
    const QImage pasted = QImage::fromData(xclip.readAllStandardOutput());
    EXPECT_EQ(pasted.size(), QSize(320, 200)) << type;
  }
  UnhookWindowsHookEx(hook);
}

// Another program holding the clipboard (clipboard_owner.c), with the log
// of the targets it was asked for.
class ClipboardOwner {
 public:
  explicit ClipboardOwner(const char* mode, const QString& file = {})
      : log_(testing::TempDir() + "/owner-" + std::to_string(getpid()) + "-" + mode) {
    // Process ids can be reused, so a log left from an earlier run is removed before the owner
    // starts to write its own.
    std::remove(log_.c_str());
    QStringList args{mode, QString::fromStdString(log_)};
    if (!file.isEmpty()) args << file;
    process_.start(CLIPBOARD_OWNER, args);
  }
  ~ClipboardOwner() {
    process_.kill();
    // The log is deleted after the process has ended, so it cannot be created again by a late
    // write.
    process_.waitForFinished();
    std::remove(log_.c_str());
  }
  // Once it holds the clipboard.
  bool Ready() {
    // Reading takes the output away, so this is meant to be called once for an owner; a second
    // call would wait for another "ready".
    return WaitFor([&] { return process_.readAllStandardOutput().contains("ready"); }, 10000);
  }
  std::vector<std::string> Requests() const {
    std::ifstream in(log_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  std::string log_;
  QProcess process_;
};

using Targets = std::vector<std::string>;

TEST(X11Clipboard, AnOwnerThatNeverAnswersIsAskedOnceAndGivenTwoSeconds) {
  ClipboardOwner owner("never");
  ASSERT_TRUE(owner.Ready());
  QElapsedTimer timer;
  timer.start();
  {
    // Its lifetime marks one read of the clipboard: the three questions in this block share one
    // request and its outcome.
    const ClipboardRead read;
    EXPECT_THROW(IsClipboardFormatAvailable(CF_BITMAP), EClipboardError);
    // The rest of the same read learns the answer without asking again.
    EXPECT_THROW(IsClipboardFormatAvailable(CF_BITMAP), EClipboardError);
    TBitmap bitmap;
    try {
      GetClipboardBitmap(bitmap);
      // Reached only if the call above returned normally. The try block is used instead of
      // EXPECT_THROW so that the message can be compared too.
      ADD_FAILURE() << "no error";
    } catch (const EClipboardError& e) {
      EXPECT_STREQ(e.what(),
                   "The clipboard did not answer: the program that holds it does not respond");
    }
    EXPECT_TRUE(bitmap.Empty());
  }
  // The wait ends at the deadline: its 2 s, with room for a loaded machine.
  EXPECT_GE(timer.elapsed(), 1900);
  EXPECT_LT(timer.elapsed(), 10000);
  // The log proves the single request; the clock could not, since three waits of 2 s would also
  // end before the 10 s bound.
  EXPECT_EQ(owner.Requests(), Targets{"TARGETS"});
}

TEST(X11Clipboard, AStalledIncrTransferEndsAtTheDeadline) {
  ClipboardOwner owner("incr-stall");
  ASSERT_TRUE(owner.Ready());
  QElapsedTimer timer;
  timer.start();
  {
    const ClipboardRead read;
    // This owner does answer the question about its formats, so the check succeeds and it is the
    // transfer after it that stalls.
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_BITMAP));
    TBitmap bitmap;
    EXPECT_THROW(GetClipboardBitmap(bitmap), EClipboardError);
  }
  EXPECT_GE(timer.elapsed(), 1900);
  EXPECT_LT(timer.elapsed(), 10000);
  // After the stall no second format is requested, so the caller does not wait through another
  // deadline.
  EXPECT_EQ(owner.Requests(), (Targets{"TARGETS", "image/png"}));
}

TEST(X11Clipboard, AnIncrTransferArrivesWhole) {
  QImage image(97, 61, QImage::Format_RGB32);
  // Red and green follow the column and the row, and blue mixes both, so a lost or shifted piece
  // changes the colours. The largest values, 96 * 2 = 192 and 60 * 4 = 240, still fit in a byte.
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      image.setPixel(x, y, qRgb(x * 2, y * 4, (x ^ y) & 0xFF));
  const QString file =
      QString::fromStdString(testing::TempDir()) + "/incr-" + QString::number(getpid()) + ".png";
  ASSERT_TRUE(image.save(file, "PNG", 0));  // uncompressed: many pieces
  ClipboardOwner owner("incr", file);
  ASSERT_TRUE(owner.Ready());
  TBitmap bitmap;
  {
    const ClipboardRead read;
    ASSERT_TRUE(IsClipboardFormatAvailable(CF_BITMAP));
    GetClipboardBitmap(bitmap);
  }
  std::remove(file.toLocal8Bit().constData());
  ASSERT_EQ(bitmap.Width(), 97);
  ASSERT_EQ(bitmap.Height(), 61);
  // The bottom right pixel, at the far corner from where the image starts, so a transfer cut short
  // would miss it. Expected there are red 192, green 240 and blue 96 ^ 60 = 92.
  const std::uint8_t* pixel = bitmap.ScanLine(60) + 96 * 3;  // blue, green, red
  EXPECT_EQ(pixel[2], 96 * 2);
  EXPECT_EQ(pixel[1], (60 * 4) & 0xFF);
  EXPECT_EQ(pixel[0], (96 ^ 60) & 0xFF);
  EXPECT_EQ(owner.Requests(), (Targets{"TARGETS", "image/png"}));
}

TEST(X11Windows, OwnWindowsCarryTheirClassAndArePublished) {
  // Requests of two clients reach the server in no fixed order: poll.
  Client other;
  auto listed = [&](unsigned long id) {
    const auto list = other.RootList();
    // Counted rather than searched for, so an id published twice fails the checks for exactly 1.
    return std::count(list.begin(), list.end(), id);
  };
  auto classOf = [&](unsigned long id) {
    XClassHint hint{};
    std::string cls;
    if (XGetClassHint(other.dpy, id, &hint)) {
      cls = hint.res_class ? hint.res_class : "";
      // XGetClassHint allocates both strings, and the caller has to free them one by one.
      XFree(hint.res_name);
      XFree(hint.res_class);
    }
    return cls;
  };
  QWindow window;
  // Makes the X window without showing it, which is enough for winId to be valid.
  window.create();
  const unsigned long first = window.winId();
  HWND h = RegisterWindow("TForm1", "Mine", nullptr);
  // Ties the registry entry to the X window; from here on the class and the published list are
  // expected to appear on the server.
  SetWindowNativeHandle(h, first);
  EXPECT_TRUE(WaitFor([&] { return classOf(first) == "TForm1"; }));
  EXPECT_TRUE(WaitFor([&] { return listed(first) == 1; }));

  // Recreated: the new X window replaces the old one.
  window.destroy();
  window.create();
  const unsigned long second = window.winId();
  SetWindowNativeHandle(h, second);
  EXPECT_TRUE(WaitFor([&] { return listed(first) == 0 && listed(second) == 1; }));
  EXPECT_TRUE(WaitFor([&] { return classOf(second) == "TForm1"; }));
  // The HWND stands for the registration, not for the X window, so it is unchanged after the X
  // window was replaced.
  EXPECT_EQ(FindWindow("TForm1", "Mine"), h);
  UnregisterWindow(h);
  EXPECT_TRUE(WaitFor([&] { return listed(second) == 0; }));
}

TEST(X11Windows, FindsAndMessagesAnUnmappedWindowOfAnotherProcess) {
  const std::string dir = testing::TempDir() + "/remote-" + std::to_string(getpid());
  // Two files join the processes: the child creates the first when its window can be found, and
  // its handler writes the received message to the second.
  const std::string ready = dir + "-ready", out = dir + "-out";
  std::remove(ready.c_str());
  std::remove(out.c_str());
  QProcess child;
  // Starts this same test program; main sees the first argument and goes to RunRemoteWindow, which
  // reads the caption, the ready file and the output file in that order.
  child.start("/proc/self/exe", {"--remote-window", "Remote caption", ready.c_str(), out.c_str()});
  ASSERT_TRUE(WaitFor([&] { return QFile::exists(ready.c_str()); }, 10000));

  EXPECT_EQ(FindWindow("TForm1", "Wrong caption"), nullptr);
  EXPECT_EQ(FindWindow("TForm2", "Remote caption"), nullptr);
  HWND remote = FindWindow("TForm1", "Remote caption");
  ASSERT_NE(remote, nullptr);
  // 0 is what the child's handler returns, so by itself it does not show delivery; the text read
  // from the file does.
  EXPECT_EQ(SendMessage(remote, 1176, 7, 9), 0);
  // SendMessage has waited for the handler: what it wrote is there.
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "1176 7 9");
  // The handler also ends the child's event loop, so the child exits by itself, and the handle
  // then refers to a window that no longer exists.
  ASSERT_TRUE(WaitFor([&] { return child.state() == QProcess::NotRunning; }, 10000));
  EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
  // A window that has gone: SendMessage returns at once.
  EXPECT_EQ(SendMessage(remote, 1176, 7, 9), 0);
}

TEST(X11Windows, AnErrorOfAnotherRequestIsNotTheWindowsEnd) {
  const std::string dir = testing::TempDir() + "/unrelated-" + std::to_string(getpid());
  const std::string ready = dir + "-ready", out = dir + "-out";
  std::remove(ready.c_str());
  std::remove(out.c_str());
  QProcess child;
  child.start("/proc/self/exe", {"--remote-window", "Busy caption", ready.c_str(), out.c_str()});
  ASSERT_TRUE(WaitFor([&] { return QFile::exists(ready.c_str()); }, 10000));

  // A request about a window that has gone, still unsent on the connection
  // the lookup and the send use: its error arrives in the middle of theirs.
  Client other;
  const Window gone =
      XCreateSimpleWindow(other.dpy, DefaultRootWindow(other.dpy), 0, 0, 1, 1, 0, 0, 0);
  XDestroyWindow(other.dpy, gone);
  XSync(other.dpy, False);
  Display* dpy = x11::Connection();
  ASSERT_NE(dpy, nullptr);
  // The send's own atoms, so that no round trip of theirs takes the error
  // in before the send.
  x11::AtomNamed(x11::kAnswerAtom);
  x11::AtomNamed(x11::kAliveAtom);
  x11::AtomNamed(x11::kMessageAtom);

  XMapWindow(dpy, gone);
  HWND remote = FindWindow("TForm1", "Busy caption");
  ASSERT_NE(remote, nullptr);
  EXPECT_EQ(child.state(), QProcess::Running);

  XMapWindow(dpy, gone);
  EXPECT_EQ(SendMessage(remote, 1177, 3, 4), 0);
  // The send waited for the answer.
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "1177 3 4");
  ASSERT_TRUE(WaitFor([&] { return child.state() == QProcess::NotRunning; }, 10000));
  EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
}

TEST(X11Windows, FindsOtherProgramsWindowsByWmClassAndTitle) {
  Client other;
  // Makes a window with the given WM_CLASS class. The title goes into the older WM_NAME, into the
  // UTF-8 property _NET_WM_NAME, or both, depending on which pointers are not null, so either
  // source can be tested alone.
  auto make = [&](const char* cls, const char* name, const char* utf8Name, bool map) {
    Window w = XCreateSimpleWindow(other.dpy, DefaultRootWindow(other.dpy), 0, 0, 10, 10, 0, 0, 0);
    // The struct has non-const members, but XSetClassHint just reads them, so casting away const
    // on literals is fine.
    XClassHint hint{const_cast<char*>("prog"), const_cast<char*>(cls)};
    XSetClassHint(other.dpy, w, &hint);
    if (name) XStoreName(other.dpy, w, name);
    if (utf8Name)
      XChangeProperty(other.dpy, w, XInternAtom(other.dpy, "_NET_WM_NAME", False),
                      XInternAtom(other.dpy, "UTF8_STRING", False), 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(utf8Name),
                      static_cast<int>(strlen(utf8Name)));
    if (map) XMapWindow(other.dpy, w);
    // Waits until the server has handled the requests; FindWindow uses another connection and
    // could otherwise look too early.
    XSync(other.dpy, False);
    return w;
  };
  // Not mapped and titled through WM_NAME alone, so it also shows that hidden windows are
  // searched.
  const Window plain = make("TForm1", "Plain", nullptr, false);
  const Window russian =
      make("TForm1", nullptr, "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", true);
  // The forms show the one byte Windows-1251 leaves unassigned (0x98) as U+FFFD.
  const Window unassigned = make("TForm1", nullptr, "\xef\xbf\xbd\xd0\x9f", true);
  // Has the same title as the first window but another class, so a search that looked at titles
  // alone could return it.
  make("Other", "Plain", nullptr, true);
  // For a window of another program the X id sits in the low 31 bits of the handle; the mask
  // removes whatever is above them.
  auto id = [](HWND h) { return reinterpret_cast<std::uintptr_t>(h) & 0x7FFFFFFF; };
  EXPECT_EQ(id(FindWindow("TForm1", "Plain")), plain);
  // A Windows-1251 caption matches the window's UTF-8 title.
  EXPECT_EQ(id(FindWindow("TForm1", "\xcf\xf0\xe8\xe2\xe5\xf2")), russian);
  // The same title given as UTF-8 finds the same window, so both encodings of a caption are
  // accepted.
  EXPECT_EQ(id(FindWindow("TForm1", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82")), russian);
  EXPECT_EQ(id(FindWindow("TForm1", "\x98\xcf")), unassigned);
  EXPECT_EQ(FindWindow("TForm1", "plain"), nullptr);
  EXPECT_EQ(FindWindow("NoSuchClass", nullptr), nullptr);
}

TEST(X11Windows, EntriesOfEndedProcessesAreDropped) {
  Client other;
  Window gone = XCreateSimpleWindow(other.dpy, DefaultRootWindow(other.dpy), 0, 0, 1, 1, 0, 0, 0);
  long id = static_cast<long>(gone);
  // Adds the id of a window about to be destroyed to the published list, as a process that ended
  // without cleaning up would leave it. Xlib expects format 32 data as long, hence the type of id.
  XChangeProperty(other.dpy, DefaultRootWindow(other.dpy),
                  XInternAtom(other.dpy, "_SNAPROOK_WINDOWS", False), XA_WINDOW, 32, PropModeAppend,
                  reinterpret_cast<unsigned char*>(&id), 1);
  XDestroyWindow(other.dpy, gone);
  XSync(other.dpy, False);
  // One entry means the list was empty before, so this also depends on earlier tests having
  // unregistered their windows.
  EXPECT_EQ(other.RootList().size(), 1u);
  // The lookup finds nothing, but on its way it takes the dead id off the root window, which the
  // next check sees.
  EXPECT_EQ(FindWindow("TForm1", "Nobody"), nullptr);
  EXPECT_TRUE(other.RootList().empty());
}

TEST(X11Hook, WithoutXInputTheHookCannotBeInstalled) {
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("LD_PRELOAD", NOXINPUT_PRELOAD);
  // AddressSanitizer stops a program when its runtime is not first among the loaded libraries, and
  // a preloaded library comes before it; this option turns that check off. Options already set are
  // kept in front.
  env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
  child.setProcessEnvironment(env);
  child.start("/proc/self/exe", {"--no-xinput"});
  ASSERT_TRUE(WaitFor([&] { return child.state() == QProcess::NotRunning; }, 20000));
  // RunNoXInput ends with 0 when the hook is refused, 1 when it was installed and 2 when its
  // server did not start.
  EXPECT_EQ(child.exitCode(), 0);
}

// Runs this program again for a case that brings its own X server, and
// expects it to end 0.
void ExpectChildPasses(const QStringList& args) {
  QProcess child;
  child.start("/proc/self/exe", args);
  ASSERT_TRUE(WaitFor([&] { return child.state() == QProcess::NotRunning; }, 20000));
  EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
}

// The parameter is the depth of the root window, which is fixed when an X server starts, so one
// server cannot serve two cases.
class X11Snapshot : public ::testing::TestWithParam<int> {};

TEST_P(X11Snapshot, ScreenAtItsOwnDepth) {
  ExpectChildPasses({"--grab-depth", QString::number(GetParam())});
}

INSTANTIATE_TEST_SUITE_P(Depths, X11Snapshot, ::testing::Values(8, 15, 16, 24, 30),
                         PrintedCaseName());

// A server that shares no memory with us sends the screen in pieces: every
// row in its place, the whole screen and a window within it.
class X11SnapshotUnshared : public ::testing::TestWithParam<int> {};

TEST_P(X11SnapshotUnshared, ScreenInPiecesAtItsOwnDepth) {
  ExpectChildPasses({"--grab-unshared", QString::number(GetParam())});
}

INSTANTIATE_TEST_SUITE_P(Depths, X11SnapshotUnshared, ::testing::Values(8, 15, 16, 24, 30),
                         PrintedCaseName());

// Shared segments this process has attached, counted by their ids (the
// mapping's inode; a segment may show as several mappings).
int AttachedSegments() {
  std::ifstream maps("/proc/self/maps");
  std::set<std::string> ids;
  for (std::string line; std::getline(maps, line);) {
    // Linux shows System V shared memory in this table under a path that begins with /SYSV; other
    // mappings are passed over.
    if (line.find("/SYSV") == std::string::npos) continue;
    std::istringstream fields(line);
    std::string range, perms, offset, device, inode;
    // The columns are separated by spaces, and the inode is the fifth. The set keeps one entry for
    // a segment even if it fills several lines.
    fields >> range >> perms >> offset >> device >> inode;
    ids.insert(inode);
  }
  return static_cast<int>(ids.size());
}

// While snapshots come, the two segments stay; once none came for the idle
// time, the one nobody holds is given back and the capture still held keeps
// its pixels; the next snapshot makes a fresh segment and shows the screen.
TEST(X11SnapshotMemory, TheSpareSegmentGoesWhenIdleAndIsMadeAgain) {
  using namespace std::chrono_literals;
  x11::ReleaseSnapshotMemory();
  x11::SetSpareSegmentIdleTime(300ms);
  const int before = AttachedSegments();
  Client other;
  const TBitmap held = x11::GrabScreen(false, 0).value();
  ASSERT_FALSE(held.Empty());
  const std::size_t bytes = held.RowBytes() * static_cast<std::size_t>(held.Height());
  for (int i = 0; i < 4; ++i) {  // a burst, each snapshot within the idle time
    x11::GrabScreen(false, 0);
    WaitFor([] { return false; }, 100);
  }
  EXPECT_EQ(AttachedSegments(), before + 2);
  EXPECT_NE(BorrowSpareMemory(bytes), nullptr);
  const TBitmap last = held;  // the capture that the clipboard and the window show
  const std::vector<std::uint8_t> pixels(held.ScanLine(0), held.ScanLine(0) + bytes);

  EXPECT_TRUE(WaitFor([&] { return AttachedSegments() == before + 1; }, 3000));
  EXPECT_EQ(BorrowSpareMemory(bytes), nullptr);
  EXPECT_EQ(std::memcmp(pixels.data(), last.ScanLine(0), bytes), 0);

  // A window over the root changes what the next snapshot must show.
  const Window w =
      XCreateSimpleWindow(other.dpy, DefaultRootWindow(other.dpy), 0, 0, 40, 30, 0, 0, 0x123456);
  XMapWindow(other.dpy, w);
  XSync(other.dpy, False);
  WaitFor([] { return false; }, 100);
  const TBitmap next = x11::GrabScreen(false, 0).value();
  EXPECT_NE(next.PixelBuffer(), last.PixelBuffer());
  EXPECT_EQ(AttachedSegments(), before + 2);
  XImage* screen =
      XGetImage(other.dpy, DefaultRootWindow(other.dpy), 0, 0, 1, 1, AllPlanes, ZPixmap);
  ASSERT_NE(screen, nullptr);
  const std::uint8_t* p = next.ScanLine(0);
  EXPECT_EQ(p[0] | p[1] << 8 | p[2] << 16, static_cast<int>(XGetPixel(screen, 0, 0) & 0xFFFFFF));
  XDestroyImage(screen);
  EXPECT_EQ(std::memcmp(pixels.data(), last.ScanLine(0), bytes), 0);
  XDestroyWindow(other.dpy, w);
  XSync(other.dpy, False);
  x11::SetSpareSegmentIdleTime(30s);
  x11::ReleaseSnapshotMemory();
}

// ---- Child processes ----

int RunRemoteWindow(int argc, char** argv) {
  // Exit codes tell the parent what happened: 2 for missing arguments, 3 when no message came in
  // time, 0 after the handler ran.
  if (argc < 5) return 2;
  QGuiApplication app(argc, argv);
  QWindow window;
  window.setTitle(argv[2]);
  window.create();  // not shown: the X window stays unmapped
  const std::string out = argv[4];
  HWND h = RegisterWindow("TForm1", argv[2], [&](UINT m, WPARAM w, LPARAM l) -> LRESULT {
    // Slow enough that a sender which did not wait would read nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::ofstream(out) << m << " " << w << " " << l;
    // Only asks the event loop to stop; the handler still returns its result to the waiting sender
    // first.
    app.quit();
    return 0;
  });
  SetWindowNativeHandle(h, window.winId());
  // Written after the native handle is set, since the parent searches for the window as soon as
  // this file exists.
  std::ofstream(argv[3]) << "ready";
  // Ends the child if the parent fails before it sends anything, so no process is left behind.
  QTimer::singleShot(15000, [] { std::exit(3); });
  return app.exec();
}

// Exit code 0 means that the hook was refused, which is the result the parent expects.
int RunNoXInput() {
  Xvfb server(24);
  if (server.Display().empty()) return 2;
  setenv("DISPLAY", server.Display().c_str(), 1);
  return SetWindowsHookEx(WH_KEYBOARD, Recorder, nullptr, 0) == nullptr ? 0 : 1;
}

// Works only in a function that returns int and has a variable named depth. The do-while makes it
// a single statement, so it can follow an if. A condition with commas inside braces needs its own
// parentheses, or the preprocessor would split it into several arguments.
#define CHECK(cond)                                                               \
  do {                                                                            \
    if (!(cond)) {                                                                \
      fprintf(stderr, "depth %d: %s failed (line %d)\n", depth, #cond, __LINE__); \
      return 1;                                                                   \
    }                                                                             \
  } while (0)

// Whether the bitmap holds, pixel for pixel, what another client reads from
// the root window at (x0, y0); on a palette screen also the colours.
bool SameAsScreen(Display* dpy, const TBitmap& bitmap, int x0, int y0, int bits) {
  XImage* reference = XGetImage(dpy, DefaultRootWindow(dpy), x0, y0, bitmap.Width(),
                                bitmap.Height(), AllPlanes, ZPixmap);
  // XGetImage gives null when it fails, for example for an area that reaches outside the screen.
  if (reference == nullptr) return false;
  bool same = true;
  std::vector<bool> colourChecked(256);
  for (int y = 0; y < bitmap.Height() && same; ++y)
    for (int x = 0; x < bitmap.Width() && same; ++x) {
      const std::uint8_t* p = bitmap.ScanLine(y) + x * (bits / 8);
      unsigned long value = 0;
      // Puts the pixel together from its lowest byte up: at 16 bits the bytes 1F F8 become 0xF81F,
      // the number XGetPixel returns.
      for (int b = bits / 8 - 1; b >= 0; --b) value = (value << 8) | p[b];
      same = value == XGetPixel(reference, x, y);
      // The depth is tested before the array is indexed, since only an 8-bit value is sure to be
      // below 256. Remembering checked values saves a round trip to the server for every repeated
      // pixel.
      if (same && bits == 8 && !colourChecked[value]) {
        XColor c{};
        c.pixel = value;
        XQueryColors(dpy, DefaultColormap(dpy, DefaultScreen(dpy)), &c, 1);
        const TRGBQuad q = bitmap.Palette()[value];
        // X gives 16 bits per colour channel and the palette holds 8, so the upper byte is
        // compared: 36000 is 0x8CA0 and becomes 0x8C.
        same = q.rgbRed == c.red >> 8 && q.rgbGreen == c.green >> 8 && q.rgbBlue == c.blue >> 8;
        colourChecked[value] = true;
      }
    }
  XDestroyImage(reference);
  return same;
}

// Eight different pixel values (on a palette screen: allocated colours).
bool StripeColours(Display* dpy, unsigned long (&pixels)[8]) {
  for (int k = 0; k < 8; ++k) {
    XColor c{};
    // The channels move at different rates, so the colours stay apart even at low depths: k = 0
    // gives 0, 65535, 0 and k = 7 gives 63000, 9535, 29928.
    c.red = static_cast<unsigned short>(k * 9000);
    c.green = static_cast<unsigned short>(65535 - k * 8000);
    c.blue = static_cast<unsigned short>((k * 23000) & 0xFFFF);
    // The server picks the pixel value that fits its depth; on a palette screen this can fail when
    // no entry is free.
    if (!XAllocColor(dpy, DefaultColormap(dpy, DefaultScreen(dpy)), &c)) return false;
    pixels[k] = c.pixel;
  }
  return true;
}

// A top-level window of another client at (x, y), mapped and given the
// input focus: what Alt takes.
Window FocusedWindow(Display* dpy, int x, int y, int width, int height) {
  const Window w =
      XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), x, y, static_cast<unsigned>(width),
                          static_cast<unsigned>(height), 0, 0, 0);
  // Must come before the window is mapped, or MapNotify would not be sent to this client and the
  // loop below would wait without end.
  XSelectInput(dpy, w, StructureNotifyMask);
  XMapWindow(dpy, w);
  XEvent event;
  do XNextEvent(dpy, &event);
  while (event.type != MapNotify);
  // X refuses the focus for a window that is not viewable, which is why the loop waits for the
  // mapping first.
  XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
  XSync(dpy, False);
  return w;
}

// Vertical stripes of the eight colours; shift changes which colour goes
// where.
bool PaintStripes(Display* dpy, Drawable target, int width, int height, int shift) {
  unsigned long pixels[8];
  if (!StripeColours(dpy, pixels)) return false;
  GC gc = XCreateGC(dpy, target, 0, nullptr);
  for (int i = 0; i < 8; ++i) {
    XSetForeground(dpy, gc, pixels[(i + shift) % 8]);
    // The extra pixel covers what the integer division loses. At width 20 the stripes start at 0,
    // 2, 5, 7 and so on and are 3 wide, and the next stripe paints over any overlap.
    XFillRectangle(dpy, target, gc, i * width / 8, 0, static_cast<unsigned>(width / 8 + 1),
                   static_cast<unsigned>(height));
  }
  XFreeGC(dpy, gc);
  XSync(dpy, False);
  return true;
}

// One colour per row, no two neighbours alike: a row out of place shows.
bool PaintRows(Display* dpy, Drawable target, int width, int height) {
  unsigned long pixels[8];
  if (!StripeColours(dpy, pixels)) return false;
  GC gc = XCreateGC(dpy, target, 0, nullptr);
  for (int y = 0; y < height; ++y) {
    // Neighbouring rows differ by 3, or by 4 at a multiple of 8, so they cannot share a colour.
    // Rows 0 to 7 use 0, 3, 6, 1, 4, 7, 2, 5 and row 8 uses 1, so a shift by eight rows is visible
    // as well.
    XSetForeground(dpy, gc, pixels[(y * 3 + y / 8) % 8]);
    XFillRectangle(dpy, target, gc, 0, y, static_cast<unsigned>(width), 1);
  }
  XFreeGC(dpy, gc);
  XSync(dpy, False);
  return true;
}

// Several pieces at every depth (rows padded past the width), the first row
// alone.
int RunGrabUnshared(int depth) {
  const int width = 1001, height = 1200;
  Xvfb server(depth, {"-extension", "MIT-SHM"}, width, height);
  if (server.Display().empty()) return 2;
  setenv("DISPLAY", server.Display().c_str(), 1);
  Client other;
  CHECK(other.dpy != nullptr);
  const Window root = DefaultRootWindow(other.dpy);
  CHECK(PaintRows(other.dpy, root, width, height));
  const int bits = depth == 8 ? 8 : depth <= 16 ? 16 : 32;
  const TBitmap full = x11::GrabScreen(false, 0).value();
  CHECK(full.Width() == width && full.Height() == height && full.BitCount() == bits);
  CHECK(SameAsScreen(other.dpy, full, 0, 0, bits));

  const Window w = FocusedWindow(other.dpy, 7, 301, 600, 700);
  CHECK(PaintRows(other.dpy, w, 600, 700));
  const TBitmap active = x11::GrabScreen(true, 0).value();
  CHECK(active.Width() == 600 && active.Height() == 700 && active.BitCount() == bits);
  CHECK(SameAsScreen(other.dpy, active, 7, 301, bits));
  return 0;
}

int RunGrabDepth(int depth) {
  const int width = 64, height = 48;
  Xvfb server(depth, {}, width, height);
  if (server.Display().empty()) return 2;
  setenv("DISPLAY", server.Display().c_str(), 1);
  Client other;
  CHECK(other.dpy != nullptr);
  const Window root = DefaultRootWindow(other.dpy);
  CHECK(PaintStripes(other.dpy, root, width, height, 0));

  const TBitmap full = x11::GrabScreen(false, 0).value();
  CHECK(full.Width() == width && full.Height() == height);
  const int bits = depth == 8 ? 8 : depth <= 16 ? 16 : 32;
  CHECK(full.BitCount() == bits);
  if (depth == 15) CHECK((full.BitFields() == TBitFields{0x7C00, 0x03E0, 0x001F}));
  if (depth == 16) CHECK((full.BitFields() == TBitFields{0xF800, 0x07E0, 0x001F}));
  if (depth == 24) CHECK((full.BitFields() == TBitFields{0xFF0000, 0x00FF00, 0x0000FF}));
  if (depth == 30) CHECK((full.BitFields() == TBitFields{0x3FF00000, 0x000FFC00, 0x000003FF}));
  CHECK(SameAsScreen(other.dpy, full, 0, 0, bits));

  // The next snapshot shows the screen as it is then, and leaves the pixels
  // of the first, still held here, as they were.
  const std::size_t bytes = full.RowBytes() * height;
  const std::vector<std::uint8_t> before(full.ScanLine(0), full.ScanLine(0) + bytes);
  CHECK(PaintStripes(other.dpy, root, width, height, 3));
  const TBitmap second = x11::GrabScreen(false, 0).value();
  CHECK(SameAsScreen(other.dpy, second, 0, 0, bits));
  CHECK(std::memcmp(before.data(), full.ScanLine(0), bytes) == 0);
  CHECK(std::memcmp(second.ScanLine(0), full.ScanLine(0), bytes) != 0);
  // Pixels that nobody holds any more take a later snapshot.
  const void* released = nullptr;
  {
    const TBitmap third = x11::GrabScreen(false, 0).value();
    CHECK(third.PixelBuffer() != full.PixelBuffer() && third.PixelBuffer() != second.PixelBuffer());
    released = third.PixelBuffer();
  }
  CHECK(PaintStripes(other.dpy, root, width, height, 6));
  const TBitmap fourth = x11::GrabScreen(false, 0).value();
  CHECK(fourth.PixelBuffer() == released);
  CHECK(SameAsScreen(other.dpy, fourth, 0, 0, bits));
  CHECK(std::memcmp(before.data(), full.ScanLine(0), bytes) == 0);

  // With Alt: the window with the focus, here a striped window at (5, 6).
  const Window w = FocusedWindow(other.dpy, 5, 6, 20, 15);
  CHECK(PaintStripes(other.dpy, w, 20, 15, 5));
  const TBitmap active = x11::GrabScreen(true, 0).value();
  CHECK(active.Width() == 20 && active.Height() == 15 && active.BitCount() == bits);
  CHECK(SameAsScreen(other.dpy, active, 5, 6, bits));
  CHECK(SameAsScreen(other.dpy, x11::GrabScreen(false, 0).value(), 0, 0, bits));

  // A segment that no capture holds is lent (to a save's BMP image), and no
  // snapshot goes into it while it is borrowed.
  {
    const TBitmap held = x11::GrabScreen(false, 0).value();
    const void* idle = nullptr;
    {
      const TBitmap released = x11::GrabScreen(false, 0).value();
      idle = released.PixelBuffer();
    }
    std::shared_ptr<PageBuffer> spare = BorrowSpareMemory(bytes);
    CHECK(spare != nullptr && spare->data() == idle);
    CHECK(BorrowSpareMemory(bytes) == nullptr);  // the other one is held
    std::memset(spare->data(), 0xA5, bytes);
    CHECK(PaintStripes(other.dpy, root, width, height, 2));
    const TBitmap next = x11::GrabScreen(false, 0).value();
    CHECK(next.PixelBuffer() != idle && next.PixelBuffer() != held.PixelBuffer());
    CHECK(SameAsScreen(other.dpy, next, 0, 0, bits));
    CHECK(spare->data()[bytes - 1] == 0xA5 && spare->data()[0] == 0xA5);
  }

  // A screen made smaller (RandR) is grabbed at its new size.
  XUnmapWindow(other.dpy, w);
  XSync(other.dpy, False);
  if (std::system("xrandr --fb 40x30 >/dev/null 2>&1") == 127 * 256) return 0;  // no xrandr
  Window r;
  int x, y;
  unsigned rw = 0, rh = 0, border, d;
  XGetGeometry(other.dpy, root, &r, &x, &y, &rw, &rh, &border, &d);
  CHECK(rw == 40 && rh == 30);
  CHECK(PaintStripes(other.dpy, root, 40, 30, 1));
  const TBitmap smaller = x11::GrabScreen(false, 0).value();
  CHECK(smaller.Width() == 40 && smaller.Height() == 30 && smaller.BitCount() == bits);
  CHECK(SameAsScreen(other.dpy, smaller, 0, 0, bits));
  x11::ReleaseSnapshotMemory();
  CHECK(SameAsScreen(other.dpy, x11::GrabScreen(false, 0).value(), 0, 0, bits));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The child modes are handled before GoogleTest and the shared server are set up: three of them
  // start a server of their own, and the remote window uses the DISPLAY inherited from the parent.
  if (argc >= 2 && std::string(argv[1]) == "--remote-window") return RunRemoteWindow(argc, argv);
  if (argc >= 2 && std::string(argv[1]) == "--no-xinput") return RunNoXInput();
  if (argc >= 3 && std::string(argv[1]) == "--grab-depth") return RunGrabDepth(atoi(argv[2]));
  if (argc >= 3 && std::string(argv[1]) == "--grab-unshared") return RunGrabUnshared(atoi(argv[2]));

  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no display, so it also works where Xvfb cannot start.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  // Declared before the application, so it is destroyed after it and the server outlives Qt's
  // connection.
  Xvfb server;
  if (server.Display().empty()) {
    fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  // Both variables must be set before QGuiApplication is constructed, since Qt chooses its
  // platform and connects there. Child processes inherit them.
  setenv("DISPLAY", server.Display().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  QGuiApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
