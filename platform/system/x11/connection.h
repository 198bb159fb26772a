#pragma once
// The layer's own connection to the X server, shared by the key source, the
// window lookup and the screen snapshot.

#include <X11/Xlib.h>

namespace x11 {

// Opened on first use from $DISPLAY; nullptr when there is no display.
Display* Connection();
// An atom of our connection, interned once.
Atom AtomNamed(const char* name);
// Number of X errors reported on our connection so far; compare before and
// after an XSync to see whether requests failed.
unsigned long ErrorCount();
// Qt's own Xlib display when the application runs on X, else nullptr.
// Requests about Qt's windows go there so that they stay in order with Qt's.
Display* QtDisplay();

}  // namespace x11
