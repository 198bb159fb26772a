// The desktop's shortcut signals, turned into the hook chain's key events,
// do what the keys do through the hook: one snapshot and one capture for
// each press, whatever the desktop repeats, loses or sends at once; and a
// desktop binding's request for the same press makes no second capture.

#include "platform/system/shortcutkeys.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/capturepairing.h"
#include "platform/system/keyhook.h"

using namespace std::chrono_literals;
using Clock = TShortcutKeys::Clock;

namespace {

// What the hook's rules make of the chain's events.
struct Outcome {
  int snapshots = 0;        // Print's press: the screen to the clipboard
  int windowSnapshots = 0;  // Alt+Print's press: the active window (the window request)
  int captures = 0;         // Print's release without Alt: to the destination
  int panels = 0;
  int quits = 0;
  bool operator==(const Outcome& o) const {
    return snapshots == o.snapshots && windowSnapshots == o.windowSnapshots &&
           captures == o.captures && panels == o.panels && quits == o.quits;
  }
};

Outcome* seen = nullptr;

LRESULT Hook(int, WPARAM key, LPARAM lParam) {
  const bool alt = (lParam & KF_ALTDOWN) != 0;
  const bool repeat = (lParam & KF_REPEAT) != 0;
  const bool up = (lParam & KF_UP) != 0;
  if (key == VK_SNAPSHOT && up && !alt) ++seen->captures;
  if (key == VK_PAUSE && !up && !repeat) ++(alt ? seen->quits : seen->panels);
  return 0;
}

struct Signal {
  const char* id;
  bool activated;
  Clock::duration at;
};

class ShortcutKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetKeyState();
    hook_ = AddKeyboardHook(&Hook);
    SetPrintScreenAction(
        [this](bool alt) { ++(alt ? outcome_.windowSnapshots : outcome_.snapshots); });
    seen = &outcome_;
  }
  void TearDown() override {
    SetPrintScreenAction(nullptr);
    UnhookWindowsHookEx(hook_);
    ResetKeyState();
  }
  Outcome Run(const std::vector<Signal>& signals) {
    const Clock::time_point t0 = Clock::now();
    for (const Signal& s : signals)
      for (const TShortcutKeyEvent& e : keys_.Signal(s.id, s.activated, t0 + s.at)) {
        if (e.virtualKey == kWindowCapture)
          ++outcome_.windowSnapshots;
        else
          DispatchKeyEvent(e.virtualKey, 0, e.down);
      }
    return outcome_;
  }

  TShortcutKeys keys_;
  Outcome outcome_;
  HHOOK hook_ = nullptr;
};

TEST_F(ShortcutKeysTest, EachPressDoesWhatTheKeyDoes) {
  std::vector<Signal> heldOnKde{{"capture", true, 0ms}};
  for (auto t = 670ms; t < 1500ms; t += 40ms) heldOnKde.push_back({"capture", true, t});
  heldOnKde.push_back({"capture", false, 1510ms});
  struct Case {
    const char* what;
    std::vector<Signal> signals;
    Outcome outcome;
  } cases[] = {
      {"press and release", {{"capture", true, 0ms}, {"capture", false, 120ms}}, {1, 0, 1, 0, 0}},
      {"held, Activated repeated every 40 ms", heldOnKde, {1, 0, 1, 0, 0}},
      {"held on a busy desktop: the first repeat 1.6 s late",
       {{"capture", true, 0ms}, {"capture", true, 1600ms}, {"capture", false, 1700ms}},
       {1, 0, 1, 0, 0}},
      {"both at once", {{"capture", true, 0ms}, {"capture", false, 0ms}}, {1, 0, 1, 0, 0}},
      {"a release without its press", {{"capture", false, 0ms}}, {}},
      {"a second release",
       {{"capture", true, 0ms}, {"capture", false, 90ms}, {"capture", false, 95ms}},
       {1, 0, 1, 0, 0}},
      {"a release lost: the next press is a press",
       {{"capture", true, 0ms}, {"capture", true, 5s}, {"capture", false, 5100ms}},
       {2, 0, 2, 0, 0}},
      {"the window, at once",
       {{"capture-window", true, 0ms}, {"capture-window", false, 0ms}},
       {0, 1, 0, 0, 0}},
      {"the window, held",
       {{"capture-window", true, 0ms},
        {"capture-window", true, 700ms},
        {"capture-window", false, 800ms}},
       {0, 1, 0, 0, 0}},
      {"panel, repeated",
       {{"panel", true, 0ms}, {"panel", true, 700ms}, {"panel", false, 750ms}},
       {0, 0, 0, 1, 0}},
      {"quit", {{"quit", true, 0ms}, {"quit", false, 0ms}}, {0, 0, 0, 0, 1}},
      {"an id the program did not ask for", {{"screenshot", true, 0ms}}, {}},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    keys_ = TShortcutKeys();
    outcome_ = Outcome();
    EXPECT_EQ(Run(c.signals), c.outcome) << c.what;
  }
}

// A user who keeps a binding that runs `grabstow --capture` next to the
// portal's gets one capture, whichever comes first.
TEST_F(ShortcutKeysTest, ABindingAndASignalForTheSamePress) {
  {
    TCapturePairing pairing;  // the signal first
    Run({{"capture", true, 0ms}});
    EXPECT_FALSE(pairing.RequestCounts(LastPrintScreenPress(), Clock::now() + 300ms));
    Run({{"capture", false, 400ms}});
    EXPECT_TRUE(pairing.HookCaptureCounts(LastPrintScreenPress()));
    EXPECT_EQ(outcome_.captures, 1);
  }
  {
    TCapturePairing pairing;  // the request first
    ResetKeyState();
    EXPECT_TRUE(pairing.RequestCounts(LastPrintScreenPress(), Clock::now()));
    Run({{"capture", true, 0ms}, {"capture", false, 0ms}});
    EXPECT_FALSE(pairing.HookCaptureCounts(LastPrintScreenPress()));
  }
}

}  // namespace
