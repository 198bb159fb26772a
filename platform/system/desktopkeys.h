#pragma once
// The program's own keys in a Wayland session: Print, Alt+Print, Pause and
// Alt+Pause bound through the desktop's GlobalShortcuts portal. Their
// presses and releases enter the hook chain as the keyboard's do, so they
// do what the keys do through the hook in an X11 session; Alt+Print's
// press runs windowCapture instead (the window request, which says when
// the desktop refuses).

#include <functional>

// Starts binding the keys in a Wayland session and returns at once (the
// desktop may ask the user first); nothing happens in an X11 session or
// where the portal offers no GlobalShortcuts. Where the desktop does not
// bind them, or gives a key other than the one asked for, the program goes
// on without it and says so once: a line on standard error and a desktop
// notification, naming what still works. Call once the application object
// exists.
void BindDesktopKeys(std::function<void()> windowCapture);
