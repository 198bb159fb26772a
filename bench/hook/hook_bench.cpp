// The keyboard hook's cost per key event, for keys that send nothing: from
// the X event's arrival in the program (Xlib hands it out) to the return of
// the hook chain, with HOTLATCH's Key_Hook looking up the main window among
// 50 other top-level windows. Side by side: the layer without Key_Hook, the
// main window in another process, no main window at all, and the whole way
// from the key sent (XTest) to the hook's return.
//
// Runs on a private Xvfb with openbox; prints figures, never fails.

#include <dlfcn.h>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "hook/hotlatch.h"
#include "platform/system/keyhook.h"
#include "tests/system/xvfb.h"

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point arrival;  // when Xlib last handed out an event
Clock::time_point returned;
long measured = 0;
bool callKeyHook = true;

}  // namespace

// Interposes Xlib's XNextEvent for the layer's calls, to stamp each event's
// arrival in the program.
extern "C" int XNextEvent(Display* dpy, XEvent* event) {
  using Real = int (*)(Display*, XEvent*);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "XNextEvent"));
  const int result = real(dpy, event);
  arrival = Clock::now();
  return result;
}

namespace {

// The newest hook: hands the event to Key_Hook (or not) and stamps the return.
LRESULT Measure(int code, WPARAM wParam, LPARAM lParam) {
  const LRESULT result = callKeyHook ? CallNextHookEx(nullptr, code, wParam, lParam) : 0;
  returned = Clock::now();
  ++measured;
  return result;
}

struct Stats {
  double median, p90, p99;
};

Stats Summary(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[static_cast<std::size_t>(q * (v.size() - 1))]; };
  return {at(0.5), at(0.9), at(0.99)};
}

struct Result {
  Stats fromArrival, fromSend;
};

// Presses and releases a key that sends nothing, one event at a time.
Result Run(Display* client, int events) {
  const KeyCode key = XKeysymToKeycode(client, XK_a);
  std::vector<double> fromArrival, fromSend;
  for (int i = 0; i < events; ++i) {
    const long before = measured;
    const Clock::time_point sent = Clock::now();
    XTestFakeKeyEvent(client, key, i % 2 == 0, CurrentTime);
    XFlush(client);
    const Clock::time_point deadline = sent + std::chrono::seconds(2);
    while (measured == before && Clock::now() < deadline)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    if (measured == before) continue;
    fromArrival.push_back(std::chrono::duration<double, std::micro>(returned - arrival).count());
    fromSend.push_back(std::chrono::duration<double, std::micro>(returned - sent).count());
  }
  if (fromArrival.empty()) return {{0, 0, 0}, {0, 0, 0}};
  return {Summary(fromArrival), Summary(fromSend)};
}

double RoundTrip(Display* client, int count) {
  std::vector<double> v;
  for (int i = 0; i < count; ++i) {
    const Clock::time_point t = Clock::now();
    Window focus;
    int revert;
    XGetInputFocus(client, &focus, &revert);
    v.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
  }
  return Summary(v).median;
}

void Print(const char* what, const Result& r, double reference = 0) {
  std::printf("  %-52s %8.1f %8.1f %8.1f", what, r.fromArrival.median, r.fromArrival.p90,
              r.fromArrival.p99);
  if (reference > 0) std::printf("   x%.2f", r.fromArrival.median / reference);
  std::printf("\n");
}

std::vector<Window> OtherWindows(Display* client, int count) {
  std::vector<Window> windows;
  for (int i = 0; i < count; ++i) {
    Window w = XCreateSimpleWindow(client, DefaultRootWindow(client), 20 + i * 7, 20 + i * 5, 200,
                                   120, 0, 0, 0xFFFFFF);
    const std::string name = "Other window " + std::to_string(i);
    XClassHint hint{const_cast<char*>("other"), const_cast<char*>("Other")};
    XSetClassHint(client, w, &hint);
    XStoreName(client, w, name.c_str());
    XMapWindow(client, w);
    windows.push_back(w);
  }
  XSync(client, False);
  return windows;
}

int RunBench(int argc, char** argv) {
  // Referenced, so the loader loads HOTLATCH with this program (and its
  // start-up installs Key_Hook) as it does with GRABSTOW.
  volatile HOOKPROC keyHook = &Key_Hook;
  (void)keyHook;
  const int events = argc > 2 ? std::atoi(argv[2]) : 2000;
  QGuiApplication app(argc, argv);
  Display* client = XOpenDisplay(nullptr);
  if (client == nullptr) return 1;
  // The layer's source runs once a hook with it is installed: ours is it.
  HHOOK measure = SetWindowsHookEx(WH_KEYBOARD, Measure, nullptr, 0);
  if (measure == nullptr) {
    std::printf("  the hook could not be installed\n");
    return 0;
  }
  HWND main = RegisterWindow(MainWindowClass, MainWindowTitle,
                             [](UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
  Run(client, 200);  // warm-up

  std::printf("hook cost per key event (keys that send nothing), %d events each\n", events);
  std::printf(
      "  from the event's arrival to the hook chain's return [us]   median      p90"
      "      p99\n");
  const Result none = Run(client, events);
  Print("main window in this process, no other windows", none);
  OtherWindows(client, 50);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  QCoreApplication::processEvents();
  const Result local = Run(client, events);
  Print("main window in this process, 50 other windows", local);

  // The main window in another process (found by the root window's list).
  UnregisterWindow(main);
  QProcess other;
  other.start(QCoreApplication::applicationFilePath(), {"--window"});
  other.waitForReadyRead(10000);
  const Result remote = Run(client, events / 4);
  other.kill();
  other.waitForFinished();
  // No main window anywhere: every event searches the whole display.
  const Result missing = Run(client, events / 10);
  // The layer alone, without Key_Hook.
  callKeyHook = false;
  const Result layer = Run(client, events);
  Print("without Key_Hook (the layer's own cost)", layer);
  Print("main window in another process, 50 other windows", remote, local.fromArrival.median);
  Print("no main window anywhere, 50 other windows", missing, local.fromArrival.median);
  std::printf("  Key_Hook's share with the main window here: %.1f us (%.2f x the layer alone)\n",
              local.fromArrival.median - layer.fromArrival.median,
              local.fromArrival.median / std::max(layer.fromArrival.median, 0.001));
  std::printf(
      "  from the key sent (XTest) to the hook chain's return: median %.1f us, p99 %.1f"
      " us; an X round trip: %.1f us\n",
      local.fromSend.median, local.fromSend.p99, RoundTrip(client, 500));
  std::printf("  target: under 50 us from arrival to return -> %s\n",
              local.fromArrival.median < 50 ? "met" : "missed");
  UnhookWindowsHookEx(measure);
  XCloseDisplay(client);
  return 0;
}

// A process with the main window, for the lookup across processes.
int RunWindow(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  QWindow window;
  window.setTitle(MainWindowTitle);
  window.create();
  HWND h = RegisterWindow(MainWindowClass, MainWindowTitle,
                          [](UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
  SetWindowNativeHandle(h, window.winId());
  std::printf("ready\n");
  std::fflush(stdout);
  return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--run") return RunBench(argc, argv);
  if (argc >= 2 && std::string(argv[1]) == "--window") return RunWindow(argc, argv);

  // The hook library installs its hook before main: start the X server
  // first, then this program again on it.
  Xvfb server(24, {}, 1024, 768);
  if (server.Display().empty()) {
    std::printf("hook bench: Xvfb did not start\n");
    return 0;
  }
  setenv("DISPLAY", server.Display().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  const pid_t wm = fork();
  if (wm == 0) {
    execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  std::fflush(stdout);
  const std::string command =
      std::string("'") + argv[0] + "' --run " + (argc > 1 ? argv[1] : "2000") + " 2>/dev/null";
  const int status = std::system(command.c_str());
  if (wm > 0) {
    kill(wm, SIGTERM);
    waitpid(wm, nullptr, 0);
  }
  return status == 0 ? 0 : 0;
}
