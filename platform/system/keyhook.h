#pragma once
// The inside of the keyboard hook: where key events enter the hook chain.
// The X11 key source calls DispatchKeyEvent for every raw key event, the
// desktop's shortcut portal for the program's own keys (shortcutkeys.h);
// tests drive the chain through the same entry.

#include <chrono>
#include <functional>

#include "winapi.h"

constexpr unsigned VK_BACK = 0x08;
constexpr unsigned VK_TAB = 0x09;
constexpr unsigned VK_RETURN = 0x0D;
constexpr unsigned VK_SHIFT = 0x10;
constexpr unsigned VK_CONTROL = 0x11;
constexpr unsigned VK_MENU = 0x12;  // Alt
constexpr unsigned VK_ESCAPE = 0x1B;
constexpr unsigned VK_SPACE = 0x20;
constexpr unsigned VK_UNKNOWN = 0xFF;  // a key without a virtual-key code

// Key data bits of lParam.
constexpr LPARAM KF_ALTDOWN = LPARAM{1} << 29;
constexpr LPARAM KF_REPEAT = LPARAM{1} << 30;
constexpr LPARAM KF_UP = LPARAM{1} << 31;

// One press (down) or release of a physical key. keyId tells keys with the
// same virtual-key code apart (the X keycode; 0 uses the code itself); its
// low byte is reported as the scan code. Tracks which keys are down, builds
// lParam (repeat count 1, bit 29 while an Alt key is down, bit 30 when the
// key was already down, bit 31 for a release) and calls the newest hook with
// HC_ACTION. A first press of Print Screen runs the Print Screen action
// before the chain sees it.
void DispatchKeyEvent(unsigned virtualKey, unsigned keyId, bool down);

// Calls the newest hook of the chain; 0 when the chain is empty.
LRESULT CallKeyboardHooks(int code, WPARAM wParam, LPARAM lParam);

// Adds a hook to the chain without starting the X key source: it then sees
// only what DispatchKeyEvent is given. SetWindowsHookEx is this plus the
// source. Removed with UnhookWindowsHookEx.
HHOOK AddKeyboardHook(HOOKPROC proc);

// What the first press of Print Screen does before the hook chain sees it
// (the X11 source puts the screen, with Alt the active window, on the
// clipboard). Returns the previous action.
using PrintScreenAction = std::function<void(bool altHeld)>;
PrintScreenAction SetPrintScreenAction(PrintScreenAction action);

// The last press of Print Screen that the chain was given: whether the key
// is still down, and when it went down. A desktop's own binding of the key
// may report the same press to the program a moment later. A desktop that
// takes the press for its binding may pass on the release alone: then
// releaseOnly is set, until the next press.
struct TKeyPress {
  bool down = false;
  std::chrono::steady_clock::time_point at{};  // the clock's epoch: never
  bool releaseOnly = false;  // the last Print Screen event was a release without its press
};
TKeyPress LastPrintScreenPress();

// True while an Alt key is down; forgetting all keys (for tests).
bool AltKeyDown();
void ResetKeyState();
