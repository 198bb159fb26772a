#pragma once
// The operating-system services the program and the hook library are written
// against: keyboard hooks, the window registry with FindWindow and
// SendMessage, and the message box. The X11 backend lives in x11/.

#include <cstdint>
#include <functional>
#include <string>

using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using BOOL = int;
struct HWND__;
using HWND = HWND__*;  // nullptr: no window
struct HHOOK__;
using HHOOK = HHOOK__*;  // nullptr: no hook
using HINSTANCE = void*;
using HOOKPROC = LRESULT (*)(int code, WPARAM wParam, LPARAM lParam);

constexpr UINT WM_USER = 0x0400;
constexpr int WH_KEYBOARD = 2;
constexpr int HC_ACTION = 0;
constexpr int HC_NOREMOVE = 3;

constexpr unsigned VK_PAUSE = 0x13;
constexpr unsigned VK_SNAPSHOT = 0x2C;

constexpr UINT MB_OK = 0;
constexpr int IDOK = 1;

// Keyboard hooks. One chain per process; the newest hook is called first.
// Returns nullptr if the hook could not be installed (no display, no XInput2).
HHOOK SetWindowsHookEx(int idHook, HOOKPROC proc, HINSTANCE module, std::uint32_t threadId);
// Removes a hook; false for a handle that is not installed.
BOOL UnhookWindowsHookEx(HHOOK hook);
// Calls the hook installed before `hook`; 0 when there is none.
LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam);

// A top-level window of any process on the display with this class name and
// caption (nullptr matches any), also while it is hidden; nullptr if none.
HWND FindWindow(const char* className, const char* windowName);
// To a window of this process: runs its handler now and returns its result.
// To a window of another process: delivers the message to that process's
// handler, waits until the handler has returned or shows a modal window
// (a dialog, an error box) and returns 0; at once when that window is gone.
LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Claims the name on the display for this process until it ends (the
// server drops the claim with the process's connection). False when another
// process holds it, or there is no display. One process per display wins
// however many try at once.
bool ClaimDisplayName(const char* name);

// A modal message box; works before the application object exists.
// Returns IDOK.
int MessageBox(HWND owner, const char* text, const char* caption, UINT style);

// The window registry used by platform/forms. Each form registers itself with
// its class name, caption and message handler, and reports the X window that
// shows it whenever that window is created or recreated (the layer then sets
// WM_CLASS on it so that other processes find it).
using WNDPROC = std::function<LRESULT(UINT message, WPARAM wParam, LPARAM lParam)>;
HWND RegisterWindow(const std::string& className, const std::string& caption, WNDPROC proc);
void SetWindowCaption(HWND window, const std::string& caption);
void SetWindowNativeHandle(HWND window, unsigned long xWindow);
void UnregisterWindow(HWND window);
