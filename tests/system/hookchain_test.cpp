// The hook chain and the key data it builds, driven through the same entry
// the X11 key source uses.

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/system/keyhook.h"

namespace {

// Checks how key events turn into hook calls: the order of the hooks, the key-data bits built from
// tracked keys, and the Print Screen state. Hook functions append what they receive to the shared
// calls list, which a test then compares with what it expects. Recorder<N> takes its own handle
// from handles[N], so tests store it there before sending an event. Hooks and key state live
// outside the fixture, which therefore clears them between tests; a hook not kept in handles is
// removed by the test that added it.
struct Call {
  int hook;
  int code;
  WPARAM wParam;
  LPARAM lParam;
};
std::vector<Call> calls;
std::vector<HHOOK> handles(3, nullptr);

// One instance per slot, so the number in a record tells which hook ran; the call goes on to the
// older hooks and their result comes back.
template <int N>
LRESULT Recorder(int code, WPARAM wParam, LPARAM lParam) {
  calls.push_back({N, code, wParam, lParam});
  return CallNextHookEx(handles[N], code, wParam, lParam);
}

// A hook that does not hand events on.
LRESULT Swallower(int code, WPARAM wParam, LPARAM lParam) {
  calls.push_back({9, code, wParam, lParam});
  return 7;
}

class HookChain : public ::testing::Test {
 protected:
  void SetUp() override {
    calls.clear();
    ResetKeyState();
  }
  void TearDown() override {
    // Runs after a failed assertion too, so a hook in a slot cannot reach the next test; a null
    // slot was never filled or was already unhooked by the test.
    for (HHOOK& h : handles) {
      if (h) UnhookWindowsHookEx(h);
      h = nullptr;
    }
    ResetKeyState();
  }
};

// The two Alt keys share VK_MENU and differ only in these key ids, which is what lets each
// physical key be tracked separately.
constexpr unsigned kPrint = 107, kPause = 127, kAltL = 64, kAltR = 108, kA = 38;

struct KeyCase {
  const char* name;
  std::vector<std::tuple<unsigned, unsigned, bool>> events;  // vk, key id, down
  std::vector<LPARAM> lParams;                               // key-data bits seen
};

TEST_F(HookChain, BuildsKeyDataFromTrackedState) {
  const LPARAM alt = KF_ALTDOWN, rep = KF_REPEAT, up = KF_UP;
  // KF_REPEAT means the key was already down, so a normal release carries it and a second release
  // in a row does not. With both Alt keys, the right one's press has no repeat bit although the
  // left is held, since the ids differ. Letting go of the left still gives the Alt bit because the
  // right is down; only the right one's release clears it.
  const std::vector<KeyCase> cases = {
      {"print down and up",
       {{VK_SNAPSHOT, kPrint, true}, {VK_SNAPSHOT, kPrint, false}},
       {0, rep | up}},
      {"alt+print",
       {{VK_MENU, kAltL, true},
        {VK_SNAPSHOT, kPrint, true},
        {VK_SNAPSHOT, kPrint, false},
        {VK_MENU, kAltL, false}},
       {alt, alt, alt | rep | up, rep | up}},
      {"pause with repeat",
       {{VK_PAUSE, kPause, true}, {VK_PAUSE, kPause, true}, {VK_PAUSE, kPause, false}},
       {0, rep, rep | up}},
      {"alt released twice",
       {{VK_MENU, kAltL, true},
        {VK_MENU, kAltL, false},
        {VK_MENU, kAltL, false},
        {VK_PAUSE, kPause, true}},
       {alt, rep | up, up, 0}},
      {"both alt keys",
       {{VK_MENU, kAltL, true},
        {VK_MENU, kAltR, true},
        {VK_MENU, kAltL, false},
        {'A', kA, true},
        {VK_MENU, kAltR, false},
        {'A', kA, false}},
       {alt, alt, alt | rep | up, alt, rep | up, rep | up}},
  };
  handles[0] = AddKeyboardHook(Recorder<0>);
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    calls.clear();
    // Clears the tracked keys but keeps the hook added above; a case may end with a key still
    // down, as "alt released twice" does with Pause.
    ResetKeyState();
    for (const auto& [vk, id, down] : c.events) DispatchKeyEvent(vk, id, down);
    ASSERT_EQ(calls.size(), c.lParams.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].code, HC_ACTION);
      EXPECT_EQ(calls[i].wParam, std::get<0>(c.events[i]));
      EXPECT_EQ(calls[i].lParam & (alt | rep | up), c.lParams[i]) << "event " << i;
      EXPECT_EQ(calls[i].lParam & 0xFFFF, 1) << "repeat count";
      EXPECT_EQ((calls[i].lParam >> 16) & 0xFF, LPARAM(std::get<1>(c.events[i]) & 0xFF));
    }
  }
}

TEST_F(HookChain, NewestFirstAndCallNextGoesToTheOlder) {
  handles[0] = AddKeyboardHook(Recorder<0>);
  handles[1] = AddKeyboardHook(Recorder<1>);
  handles[2] = AddKeyboardHook(Recorder<2>);
  // A negative code must travel down unchanged. The oldest hook finds nothing older, and the 0 it
  // gets comes back through all three.
  EXPECT_EQ(CallKeyboardHooks(-1, 5, 6), 0);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].hook, 2);
  EXPECT_EQ(calls[1].hook, 1);
  EXPECT_EQ(calls[2].hook, 0);
  EXPECT_EQ(calls[2].code, -1);
  EXPECT_EQ(calls[2].wParam, 5u);
  EXPECT_EQ(calls[2].lParam, 6);

  calls.clear();
  EXPECT_TRUE(UnhookWindowsHookEx(handles[1]));
  EXPECT_FALSE(UnhookWindowsHookEx(handles[1]));
  // Nulled so that TearDown does not unhook the same handle again.
  handles[1] = nullptr;
  CallKeyboardHooks(HC_ACTION, 1, 2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].hook, 2);
  EXPECT_EQ(calls[1].hook, 0);
}

TEST_F(HookChain, HookThatDoesNotCallNextEndsTheChain) {
  handles[0] = AddKeyboardHook(Recorder<0>);
  HHOOK swallower = AddKeyboardHook(Swallower);
  EXPECT_EQ(CallKeyboardHooks(HC_ACTION, VK_PAUSE, 0), 7);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].hook, 9);
  UnhookWindowsHookEx(swallower);
}

// A hook whose own handle was never returned (null) still reaches the older
// hooks through the hook that is running.
LRESULT NullHandleHook(int code, WPARAM wParam, LPARAM lParam) {
  calls.push_back({8, code, wParam, lParam});
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST_F(HookChain, CallNextWithUnknownHandleContinuesAfterTheRunningHook) {
  handles[0] = AddKeyboardHook(Recorder<0>);
  HHOOK hook = AddKeyboardHook(NullHandleHook);
  CallKeyboardHooks(-2, 3, 4);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].hook, 0);
  EXPECT_EQ(CallNextHookEx(nullptr, 0, 0, 0), 0) << "outside any hook: nothing to call";
  UnhookWindowsHookEx(hook);
}

TEST_F(HookChain, EmptyChainAndBadArguments) {
  EXPECT_EQ(CallKeyboardHooks(HC_ACTION, 1, 2), 0);
  DispatchKeyEvent(VK_PAUSE, kPause, true);  // nothing to call, nothing breaks
  EXPECT_EQ(AddKeyboardHook(nullptr), nullptr);
  EXPECT_EQ(SetWindowsHookEx(WH_KEYBOARD + 1, Recorder<0>, nullptr, 0), nullptr);
  EXPECT_FALSE(UnhookWindowsHookEx(nullptr));
}

TEST_F(HookChain, WithoutDisplayTheSystemHookCannotBeInstalled) {
  // The tests run without DISPLAY.
  EXPECT_EQ(SetWindowsHookEx(WH_KEYBOARD, Recorder<0>, nullptr, 0), nullptr);
}

TEST_F(HookChain, PrintScreenActionRunsBeforeTheChainSeesTheFirstPress) {
  std::vector<std::pair<char, bool>> order;
  // The hook below must be a plain function pointer and cannot capture, so it reaches the local
  // vector through this static.
  static std::vector<std::pair<char, bool>>* seen = nullptr;
  seen = &order;
  SetPrintScreenAction([&](bool altHeld) { order.push_back({'A', altHeld}); });
  HHOOK hook = AddKeyboardHook([](int, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (wParam == VK_SNAPSHOT) seen->push_back({'H', (lParam & KF_UP) != 0});
    return 0;
  });
  DispatchKeyEvent(VK_SNAPSHOT, kPrint, true);
  DispatchKeyEvent(VK_SNAPSHOT, kPrint, true);  // already down: no second snapshot
  DispatchKeyEvent(VK_SNAPSHOT, kPrint, false);
  DispatchKeyEvent(VK_MENU, kAltL, true);
  DispatchKeyEvent(VK_SNAPSHOT, kPrint, true);
  // First press: action, then hook. The repeat and the release reach the hook alone. After that
  // release, a new press with Alt down runs the action again, now with true; the Alt event itself
  // is filtered out by the hook.
  const std::vector<std::pair<char, bool>> expected = {{'A', false}, {'H', false}, {'H', false},
                                                       {'H', true},  {'A', true},  {'H', false}};
  EXPECT_EQ(order, expected);
  // The action refers to the local order, so it must be gone before the test returns.
  SetPrintScreenAction(nullptr);
  UnhookWindowsHookEx(hook);
}

// What the pairing of a press with a desktop's request reads: the last press,
// and whether a release came without its press (the desktop took the press).
TEST_F(HookChain, LastPrintScreenPress) {
  EXPECT_EQ(LastPrintScreenPress().at, std::chrono::steady_clock::time_point{}) << "none yet";
  DispatchKeyEvent(VK_SNAPSHOT, kPrint, false);
  TKeyPress last = LastPrintScreenPress();
  EXPECT_TRUE(last.releaseOnly);
  EXPECT_FALSE(last.down);
  EXPECT_EQ(last.at, std::chrono::steady_clock::time_point{}) << "a release is no press";

  const auto before = std::chrono::steady_clock::now();
  DispatchKeyEvent(VK_SNAPSHOT, kPrint, true);
  last = LastPrintScreenPress();
  EXPECT_FALSE(last.releaseOnly);
  EXPECT_TRUE(last.down);
  EXPECT_GE(last.at, before);
  const auto pressedAt = last.at;
  DispatchKeyEvent(VK_SNAPSHOT, kPrint, true);  // auto-repeat
  DispatchKeyEvent(VK_SNAPSHOT, kPrint, false);
  last = LastPrintScreenPress();
  EXPECT_FALSE(last.releaseOnly) << "the release of a press seen";
  EXPECT_FALSE(last.down);
  // Neither the auto-repeat nor the release may move the time of the press.
  EXPECT_EQ(last.at, pressedAt);

  DispatchKeyEvent(VK_SNAPSHOT, kPrint, false);
  EXPECT_TRUE(LastPrintScreenPress().releaseOnly) << "a second release";
  DispatchKeyEvent(VK_PAUSE, kPause, true);
  EXPECT_TRUE(LastPrintScreenPress().releaseOnly) << "other keys change nothing";
}

// A hook re-entered from inside itself (its message handler runs a modal
// loop that reads further keys) sees the nested events with the right state.
TEST_F(HookChain, ReentrantDispatch) {
  static int depth = 0;
  static std::vector<LPARAM> seen;
  seen.clear();
  HHOOK older = AddKeyboardHook(Recorder<0>);
  handles[0] = older;
  HHOOK hook = AddKeyboardHook([](int code, WPARAM wParam, LPARAM lParam) -> LRESULT {
    seen.push_back(lParam & (KF_REPEAT | KF_UP));
    // depth lets only the first press dispatch from inside the hook. The nested release runs
    // through the whole chain before the outer press is handed on, so the older hook sees the
    // release first.
    if (wParam == VK_PAUSE && !(lParam & KF_UP) && depth++ == 0)
      DispatchKeyEvent(VK_PAUSE, kPause, false);
    return CallNextHookEx(nullptr, code, wParam, lParam);
  });
  depth = 0;
  DispatchKeyEvent(VK_PAUSE, kPause, true);
  EXPECT_EQ(seen, (std::vector<LPARAM>{0, KF_REPEAT | KF_UP}));
  EXPECT_EQ(calls.size(), 2u) << "both reach the older hook";
  UnhookWindowsHookEx(hook);
}

}  // namespace
