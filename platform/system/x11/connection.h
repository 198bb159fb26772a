#pragma once
// The layer's own connection to the X server, shared by the key source, the
// window lookup and the screen snapshot.

#include <X11/Xlib.h>

#include <cstddef>
#include <string>

namespace x11 {

// Opened on first use from $DISPLAY; nullptr when there is no display.
Display* Connection();
// An atom of our connection, interned once.
Atom AtomNamed(const char* name);
// Number of X errors reported on our connection so far; compare before and
// after an XSync to see whether requests failed.
unsigned long ErrorCount();
// The serial of the next request on our connection (which must be open),
// for WindowFailedSince; it also puts our error handler back in front.
unsigned long NextSerial();
// Whether a request sent on our connection since `serial` (NextSerial()
// taken before the first of them) failed because `window` does not exist.
// Errors about other resources, or of requests sent earlier whose errors
// arrive late, do not count. Ask after an XSync; the last few errors only are
// kept, which is enough for the requests of one step.
bool WindowFailedSince(unsigned long serial, Window window);
// A window property as XGetWindowProperty gives it.
struct PropertyValue {
  Atom type = None;         // the type it holds; None when there is no such property
  int format = 0;           // 8, 16 or 32
  unsigned long items = 0;  // the items read
  std::string bytes;        // format 32 items as the longs Xlib gives them
};
// Reads the property from its start in requests of `length` 32-bit units,
// until all of it or more than `limit` bytes are read (with the default,
// one request). A property of another type than the one wanted
// (AnyPropertyType: any) reads as no items. False when a request fails.
bool ReadProperty(Display* dpy, Window window, Atom property, Atom type, long length,
                  PropertyValue* value, std::size_t limit = 0);
// Qt's own Xlib display when the application runs on X, else nullptr.
// Requests about Qt's windows go there so that they stay in order with Qt's.
Display* QtDisplay();

}  // namespace x11
