#pragma once
// Requests to the window of another process on the display, for a process
// that has no windows of its own (the command grabstow). Part of the layer's
// sender library, which uses Xlib and no toolkit (platform/system's
// CMakeLists.txt); libsnaprook-system holds the same objects.

#include "winapi.h"

// A top-level window of another process with this class name and caption
// (nullptr matches any), also while it is hidden; 0 if none.
unsigned long FindForeignWindow(const char* className, const char* windowName);
// SendRequest to that window: delivers the message to its process's handler
// and waits for the answer, the window's end or the process's silence.
TMessageAnswer SendForeignRequest(unsigned long window, UINT message, WPARAM wParam, LPARAM lParam);
