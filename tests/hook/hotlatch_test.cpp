// Key_Hook, linked as the program links it. The tests run without DISPLAY, so
// the library's start-up found no display and installed nothing; the tests
// put Key_Hook into this process's chain themselves, behind a recording
// "older" hook, and drive the chain through the key source's entry.

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "hook/hotlatch.h"
#include "platform/system/keyhook.h"

namespace {

std::vector<UINT> sent;      // messages that reached the main window
std::vector<int> olderSeen;  // codes that reached the older hook
HHOOK older = nullptr;

LRESULT OlderHook(int code, WPARAM, LPARAM) {
  olderSeen.push_back(code);
  return 42;
}

class KeyHook : public ::testing::Test {
 protected:
  void SetUp() override {
    sent.clear();
    olderSeen.clear();
    ResetKeyState();
    older = AddKeyboardHook(OlderHook);
    hook_ = AddKeyboardHook(Key_Hook);
    window_ = RegisterWindow(MainWindowClass, MainWindowTitle,
                             [](UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
                               EXPECT_EQ(wParam, 0u);
                               EXPECT_EQ(lParam, 0);
                               sent.push_back(message);
                               return 5;
                             });
  }
  void TearDown() override {
    UnregisterWindow(window_);
    UnhookWindowsHookEx(hook_);
    UnhookWindowsHookEx(older);
  }
  HHOOK hook_ = nullptr;
  HWND window_ = nullptr;
};

constexpr unsigned kPrint = 107, kPause = 127, kAlt = 64, kKeyA = 38, kEsc = 9, kCtrl = 37;
using Event = std::tuple<unsigned, unsigned, bool>;  // vk, key, down
Event Down(unsigned vk, unsigned key) {
  return {vk, key, true};
}
Event Up(unsigned vk, unsigned key) {
  return {vk, key, false};
}

struct Sequence {
  const char* name;
  std::vector<Event> events;
  std::vector<UINT> expected;
};

TEST_F(KeyHook, KeySequencesSendTheirMessages) {
  const std::vector<Sequence> table = {
      {"print down", {Down(VK_SNAPSHOT, kPrint)}, {}},
      {"print down and up",
       {Down(VK_SNAPSHOT, kPrint), Up(VK_SNAPSHOT, kPrint)},
       {WM_CAPTURE_READY}},
      {"alt+print",
       {Down(VK_MENU, kAlt), Down(VK_SNAPSHOT, kPrint), Up(VK_SNAPSHOT, kPrint), Up(VK_MENU, kAlt)},
       {}},
      {"alt let go before print",
       {Down(VK_MENU, kAlt), Down(VK_SNAPSHOT, kPrint), Up(VK_MENU, kAlt), Up(VK_SNAPSHOT, kPrint)},
       {WM_CAPTURE_READY}},
      {"pause down", {Down(VK_PAUSE, kPause)}, {WM_SHOW_PANEL}},
      {"pause down, auto-repeat and up",
       {Down(VK_PAUSE, kPause), Down(VK_PAUSE, kPause), Down(VK_PAUSE, kPause),
        Up(VK_PAUSE, kPause)},
       {WM_SHOW_PANEL}},
      {"pause twice",
       {Down(VK_PAUSE, kPause), Up(VK_PAUSE, kPause), Down(VK_PAUSE, kPause), Up(VK_PAUSE, kPause)},
       {WM_SHOW_PANEL, WM_SHOW_PANEL}},
      {"ctrl+pause (break)", {Down(VK_CONTROL, kCtrl), Down(VK_PAUSE, kPause)}, {WM_SHOW_PANEL}},
      {"alt+pause held",
       {Down(VK_MENU, kAlt), Down(VK_PAUSE, kPause), Down(VK_PAUSE, kPause), Down(VK_PAUSE, kPause),
        Up(VK_PAUSE, kPause), Up(VK_MENU, kAlt)},
       {WM_QUIT_REQUEST}},
      {"alt's release arriving twice",
       {Down(VK_MENU, kAlt), Up(VK_MENU, kAlt), Up(VK_MENU, kAlt), Down(VK_PAUSE, kPause)},
       {WM_SHOW_PANEL}},
      {"other keys",
       {Down('A', kKeyA), Up('A', kKeyA), Down(VK_ESCAPE, kEsc), Up(VK_ESCAPE, kEsc),
        Down(VK_MENU, kAlt), Up(VK_MENU, kAlt), Down(VK_UNKNOWN, 200)},
       {}},
      {"print up alone", {Up(VK_SNAPSHOT, kPrint)}, {WM_CAPTURE_READY}},
  };
  for (const Sequence& s : table) {
    SCOPED_TRACE(s.name);
    sent.clear();
    ResetKeyState();
    for (const auto& [vk, key, down] : s.events) DispatchKeyEvent(vk, key, down);
    EXPECT_EQ(sent, s.expected);
    EXPECT_TRUE(olderSeen.empty()) << "non-negative codes are not handed on";
  }
}

constexpr LPARAM B29 = LPARAM{1} << 29, B30 = LPARAM{1} << 30, B31 = LPARAM{1} << 31;

struct Bits {
  WPARAM vk;
  LPARAM lParam;
  std::vector<UINT> expected;
};

TEST_F(KeyHook, ExaminesOnlyTheThreeTopBits) {
  const std::vector<Bits> table = {
      {VK_SNAPSHOT, B31 | 1, {WM_CAPTURE_READY}},
      {VK_SNAPSHOT, B31 | B30 | 1, {WM_CAPTURE_READY}},     // bit 30 not examined for Print
      {VK_SNAPSHOT, B31 | 0x01370001, {WM_CAPTURE_READY}},  // scan code, extended: ignored
      {VK_SNAPSHOT, B31 | B29, {}},
      {VK_SNAPSHOT, 0, {}},
      {VK_SNAPSHOT, B29, {}},
      {VK_PAUSE, 1, {WM_SHOW_PANEL}},
      {VK_PAUSE, 0x00450001, {WM_SHOW_PANEL}},
      {VK_PAUSE, B30, {}},
      {VK_PAUSE, B31 | B30, {}},
      {VK_PAUSE, B31, {}},
      {VK_PAUSE, B29 | 1, {WM_QUIT_REQUEST}},
      {VK_PAUSE, B29 | B30, {}},
      {VK_PAUSE, B29 | B31, {}},
      {VK_PAUSE, B29 | B30 | B31, {}},
      {VK_MENU, B29, {}},
      {'P', 1, {}},
      {VK_PAUSE | 0x100, 1, {}},
  };
  for (const Bits& b : table) {
    SCOPED_TRACE(testing::Message() << std::hex << b.vk << " " << b.lParam);
    sent.clear();
    EXPECT_EQ(Key_Hook(HC_ACTION, b.vk, b.lParam), 0);
    EXPECT_EQ(sent, b.expected);
  }
}

TEST_F(KeyHook, LookedAtButNotTakenCountsToo) {
  // An event an application only peeks at comes with HC_NOREMOVE; when it
  // takes it later the hook sees it again, and both times count.
  EXPECT_EQ(CallKeyboardHooks(HC_NOREMOVE, VK_SNAPSHOT, B31 | 1), 0);
  EXPECT_EQ(CallKeyboardHooks(HC_ACTION, VK_SNAPSHOT, B31 | 1), 0);
  EXPECT_EQ(sent, (std::vector<UINT>{WM_CAPTURE_READY, WM_CAPTURE_READY}));
  EXPECT_TRUE(olderSeen.empty());
}

TEST_F(KeyHook, NegativeCodesGoToTheNextHookOnly) {
  for (int code : {-1, -2, -32768}) {
    EXPECT_EQ(CallKeyboardHooks(code, VK_SNAPSHOT, B31 | 1), 42);
    EXPECT_EQ(CallKeyboardHooks(code, VK_PAUSE, 1), 42);
  }
  EXPECT_EQ(olderSeen, (std::vector<int>{-1, -1, -2, -2, -32768, -32768}));
  EXPECT_TRUE(sent.empty());
}

TEST_F(KeyHook, NoWindowFoundSendsNothing) {
  UnregisterWindow(window_);
  HWND other =
      RegisterWindow(MainWindowClass, "Another caption", [](UINT m, WPARAM, LPARAM) -> LRESULT {
        sent.push_back(m);
        return 0;
      });
  HWND wrongClass =
      RegisterWindow("TForm2", MainWindowTitle, [](UINT m, WPARAM, LPARAM) -> LRESULT {
        sent.push_back(m);
        return 0;
      });
  DispatchKeyEvent(VK_SNAPSHOT, kPrint, true);
  DispatchKeyEvent(VK_SNAPSHOT, kPrint, false);
  DispatchKeyEvent(VK_PAUSE, kPause, true);
  EXPECT_EQ(Key_Hook(HC_ACTION, VK_PAUSE, B29), 0);
  EXPECT_TRUE(sent.empty());
  UnregisterWindow(other);
  UnregisterWindow(wrongClass);
  window_ = nullptr;
}

TEST_F(KeyHook, HandlerRunsBeforeTheHookReturns) {
  // SendMessage is synchronous: a handler that reads keys itself (a modal
  // loop) runs to its end inside the hook.
  UnregisterWindow(window_);
  static std::vector<std::string> order;
  static int depth = 0;
  order.clear();
  window_ = RegisterWindow(MainWindowClass, MainWindowTitle, [](UINT m, WPARAM, LPARAM) -> LRESULT {
    order.push_back("handler " + std::to_string(m));
    if (m == WM_SHOW_PANEL && depth++ == 0) {
      DispatchKeyEvent(VK_PAUSE, kPause, false);
      DispatchKeyEvent(VK_PAUSE, kPause, true);  // Pause again inside the panel
    }
    order.push_back("end " + std::to_string(m));
    return 0;
  });
  DispatchKeyEvent(VK_PAUSE, kPause, true);
  order.push_back("hook returned");
  const std::vector<std::string> expected = {"handler 1176", "handler 1176", "end 1176", "end 1176",
                                             "hook returned"};
  EXPECT_EQ(order, expected);
}

TEST(Hotlatch, StartedWithoutDisplayAndExitEntryReturnsOne) {
  // No display: the start-up's SetWindowsHookEx failed, its error box had
  // nowhere to show, and the library stayed loaded; the exit entry has
  // nothing to remove.
  EXPECT_EQ(WEP(0), 1);
  EXPECT_EQ(WEP(0), 1);
}

TEST(Hotlatch, ProtocolValues) {
  EXPECT_EQ(WM_CAPTURE_READY, 1174u);
  EXPECT_EQ(WM_QUIT_REQUEST, 1175u);
  EXPECT_EQ(WM_SHOW_PANEL, 1176u);
  EXPECT_EQ(VK_SNAPSHOT, 0x2Cu);
  EXPECT_EQ(VK_PAUSE, 0x13u);
  EXPECT_STREQ(MainWindowClass, "TForm1");
}

}  // namespace
