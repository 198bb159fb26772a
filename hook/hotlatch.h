#pragma once
// HOTLATCH, the keyboard hook library, and the message protocol between it
// and the program's main window.

#include "platform/system/winapi.h"

// Caption of the program's main window; the hook finds the window by it and
// by the class name "TForm1".
inline constexpr const char* MainWindowTitle = "Snaprook";
inline constexpr const char* MainWindowClass = "TForm1";

constexpr UINT WM_CAPTURE_READY = WM_USER + 150;  // Print Screen released, Alt not held
constexpr UINT WM_QUIT_REQUEST = WM_USER + 151;   // Alt+Pause pressed
constexpr UINT WM_SHOW_PANEL = WM_USER + 152;     // Pause pressed, Alt not held

extern "C" {
// The keyboard hook procedure, called by the hook chain only.
LRESULT Key_Hook(int code, WPARAM wParam, LPARAM lParam);
// The library's exit entry: runs the exit routine and returns 1.
int WEP(int exitType);
}
