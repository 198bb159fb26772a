// The window registry of this process: FindWindow and SendMessage without
// an X server.

#include <gtest/gtest.h>

#include <vector>

#include "platform/system/winapi.h"

namespace {

// Checks that windows registered in this process can be found by class and caption, and that a
// message sent to one runs its handler synchronously and hands back the result. Handlers are
// lambdas that capture the test's locals by reference, so those locals show what was delivered.
// The tests share one registry for the process, so a window left registered would turn up in a
// later lookup; the first test even ends by expecting none.
struct Received {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

TEST(Registry, FindsLocalWindowsByClassAndCaption) {
  HWND a = RegisterWindow("TForm1", "Snaprook", nullptr);
  HWND b = RegisterWindow("TBtnBottomDlg", "Control panel", nullptr);
  HWND c = RegisterWindow("TForm1", "Other", nullptr);
  struct Case {
    const char* className;
    const char* caption;
    HWND expected;
  };
  // Two windows share the class TForm1, so a lookup by class alone shows that the earlier
  // registration wins: a, not c. A null pointer matches anything, while text must match exactly,
  // down to case and a trailing space.
  const std::vector<Case> cases = {
      {"TForm1", "Snaprook", a},        {"TForm1", "Other", c},
      {"TBtnBottomDlg", nullptr, b},    {nullptr, "Other", c},
      {"TForm1", nullptr, a},           {"TForm1", "snaprook", nullptr},
      {"tform1", "Snaprook", nullptr},  {"TForm2", "Snaprook", nullptr},
      {"TForm1", "Snaprook ", nullptr},
  };
  for (const Case& k : cases)
    EXPECT_EQ(FindWindow(k.className, k.caption), k.expected)
        << (k.className ? k.className : "*") << " / " << (k.caption ? k.caption : "*");

  SetWindowCaption(a, "Renamed");
  EXPECT_EQ(FindWindow("TForm1", "Snaprook"), nullptr);
  EXPECT_EQ(FindWindow("TForm1", "Renamed"), a);
  UnregisterWindow(a);
  EXPECT_EQ(FindWindow("TForm1", "Renamed"), nullptr);
  // With a gone, the same class-only lookup moves on to c.
  EXPECT_EQ(FindWindow("TForm1", nullptr), c);
  UnregisterWindow(b);
  UnregisterWindow(c);
  EXPECT_EQ(FindWindow(nullptr, nullptr), nullptr);
}

TEST(Registry, SendMessageRunsTheHandlerNowAndReturnsItsResult) {
  std::vector<Received> received;
  HWND w = RegisterWindow("TForm1", "Snaprook", [&](UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    received.push_back({m, wp, lp});
    return static_cast<LRESULT>(m) + 1;
  });
  // The handler returns its message plus one, so 1177 can only be its own result.
  EXPECT_EQ(SendMessage(w, 1176, 2, 3), 1177);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].message, 1176u);
  EXPECT_EQ(received[0].wParam, 2u);
  EXPECT_EQ(received[0].lParam, 3);
  UnregisterWindow(w);
  EXPECT_EQ(SendMessage(w, 1176, 0, 0), 0) << "a window that is gone";
  EXPECT_EQ(received.size(), 1u);
  EXPECT_EQ(SendMessage(nullptr, 1176, 0, 0), 0);
}

TEST(Registry, HandlerMayUnregisterItsOwnWindow) {
  HWND w = nullptr;
  int calls = 0;
  w = RegisterWindow("TForm1", "Snaprook", [&](UINT, WPARAM, LPARAM) -> LRESULT {
    // The entry goes away while its handler is still running, yet the next statement uses a
    // capture, so the callable has to outlive its entry until it returns.
    UnregisterWindow(w);
    return ++calls;  // the handler's captures are still alive here
  });
  EXPECT_EQ(SendMessage(w, 1175, 0, 0), 1);
  EXPECT_EQ(FindWindow("TForm1", "Snaprook"), nullptr);
}

TEST(Registry, HandlerMaySendMessagesItself) {
  HWND w = nullptr;
  int depth = 0;
  w = RegisterWindow("TForm1", "Snaprook", [&](UINT m, WPARAM, LPARAM) -> LRESULT {
    ++depth;
    // Message 1 sends message 2 from inside the handler: the inner call gives 4, the outer 4 * 10
    // = 40, and depth counts both.
    return m == 1 ? SendMessage(w, 2, 0, 0) * 10 : 4;
  });
  EXPECT_EQ(SendMessage(w, 1, 0, 0), 40);
  EXPECT_EQ(depth, 2);
  UnregisterWindow(w);
}

TEST(Registry, NativeHandleWithoutXServerChangesNothingVisible) {
  HWND w = RegisterWindow("TForm1", "Snaprook", nullptr);
  SetWindowNativeHandle(w, 0x1234567);
  SetWindowNativeHandle(w, 0x1234568);  // recreated
  EXPECT_EQ(FindWindow("TForm1", "Snaprook"), w);
  UnregisterWindow(w);
}

TEST(MessageBoxWithoutDisplay, ReturnsAtOnce) {
  EXPECT_EQ(MessageBox(nullptr, "I can not place a trap!", "Error!", MB_OK), IDOK);
}

}  // namespace
