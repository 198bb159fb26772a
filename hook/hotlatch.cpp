// HOTLATCH: installs the keyboard hook when the library is loaded and tells
// the program's main window about Print Screen, Pause and Alt+Pause.

#include "hook/hotlatch.h"

#include <cstdlib>

#define HOTLATCH_EXPORT __attribute__((visibility("default")))

namespace {

HHOOK HookHandle = nullptr;  // zero when no hook is installed

constexpr const char* TrapErrorText = "I can not place a trap!";
constexpr const char* TrapErrorCaption = "Error!";

void ExitRoutine() {
  if (HookHandle != nullptr) {
    UnhookWindowsHookEx(HookHandle);
    HookHandle = nullptr;
  }
}

// Library start-up: runs when the loader maps the library, before main.
__attribute__((constructor)) void StartUp() {
  HookHandle = SetWindowsHookEx(WH_KEYBOARD, Key_Hook, nullptr, 0);
  if (HookHandle == nullptr) {
    MessageBox(nullptr, TrapErrorText, TrapErrorCaption, MB_OK);
    return;  // the exit routine is not registered
  }
  std::atexit(ExitRoutine);
}

constexpr LPARAM Bit29 = LPARAM{1} << 29;  // Alt held
constexpr LPARAM Bit30 = LPARAM{1} << 30;  // the key was already down
constexpr LPARAM Bit31 = LPARAM{1} << 31;  // the key is being released

}  // namespace

extern "C" HOTLATCH_EXPORT LRESULT Key_Hook(int code, WPARAM wParam, LPARAM lParam) {
  if (code < 0) return CallNextHookEx(HookHandle, code, wParam, lParam);

  HWND hwnd = FindWindow(MainWindowClass, MainWindowTitle);
  const bool bit29 = (lParam & Bit29) != 0;
  const bool bit30 = (lParam & Bit30) != 0;
  const bool bit31 = (lParam & Bit31) != 0;
  if (hwnd != nullptr) {
    if (wParam == VK_SNAPSHOT && bit31 && !bit29) {
      SendMessage(hwnd, WM_CAPTURE_READY, 0, 0);
    } else if (wParam == VK_PAUSE && !bit31 && !bit30 && !bit29) {
      SendMessage(hwnd, WM_SHOW_PANEL, 0, 0);
    } else if (wParam == VK_PAUSE && bit29 && !bit31 && !bit30) {
      SendMessage(hwnd, WM_QUIT_REQUEST, 0, 0);
    }
  }
  return 0;
}

extern "C" HOTLATCH_EXPORT int WEP(int) {
  ExitRoutine();
  return 1;
}
