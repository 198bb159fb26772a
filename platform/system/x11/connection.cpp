#include <algorithm>
#include <array>
#include <map>
#include <string>

#include "connection.h"
#include "platform/system/backend.h"

namespace x11 {
namespace {

Display* display = nullptr;
bool opened = false;
unsigned long errors = 0;
XErrorHandler previousHandler = nullptr;

// The last errors on our connection: which request failed, and about what.
struct ErrorNote {
  unsigned long serial = 0;
  unsigned char code = 0;
  XID resource = 0;
};
std::array<ErrorNote, 16> recentErrors;

// Xlib's default handler ends the program, which a window vanishing during a
// lookup must not do: errors on our connection are counted and otherwise
// ignored; those of other connections go to the handler that was there.
int OnError(Display* dpy, XErrorEvent* event) {
  if (dpy == display) {
    recentErrors[errors % recentErrors.size()] =
        ErrorNote{event->serial, event->error_code, event->resourceid};
    ++errors;
    return 0;
  }
  return previousHandler ? previousHandler(dpy, event) : 0;
}

// Qt installs its own handler when it connects; put ours back in front.
void InstallErrorHandler() {
  const XErrorHandler current = XSetErrorHandler(OnError);
  if (current != OnError) previousHandler = current;
}

}  // namespace

Display* Connection() {
  if (!opened) {
    opened = true;
    display = XOpenDisplay(nullptr);
    if (display != nullptr) InstallErrorHandler();
  }
  return display;
}

Atom AtomNamed(const char* name) {
  static auto* atoms = new std::map<std::string, Atom>;
  auto it = atoms->find(name);
  if (it != atoms->end()) return it->second;
  Display* dpy = Connection();
  if (dpy == nullptr) return None;
  const Atom atom = XInternAtom(dpy, name, False);
  (*atoms)[name] = atom;
  return atom;
}

unsigned long ErrorCount() {
  if (display != nullptr) InstallErrorHandler();
  return errors;
}

unsigned long NextSerial() {
  InstallErrorHandler();
  return NextRequest(display);
}

bool WindowFailedSince(unsigned long serial, Window window) {
  const unsigned long kept = std::min<unsigned long>(errors, recentErrors.size());
  for (unsigned long i = errors - kept; i < errors; ++i) {
    const ErrorNote& note = recentErrors[i % recentErrors.size()];
    if (note.serial >= serial && note.code == BadWindow && note.resource == window) return true;
  }
  return false;
}

bool ReadProperty(Display* dpy, Window window, Atom property, Atom type, long length,
                  PropertyValue* value, std::size_t limit) {
  *value = PropertyValue{};
  long offset = 0;
  for (;;) {
    unsigned char* data = nullptr;
    unsigned long count = 0, after = 0;
    if (XGetWindowProperty(dpy, window, property, offset, length, False, type, &value->type,
                           &value->format, &count, &after, &data) != Success)
      return false;
    const std::size_t unit =
        value->format == 32 ? sizeof(long) : static_cast<std::size_t>(value->format) / 8;
    if (data != nullptr) {
      value->bytes.append(reinterpret_cast<const char*>(data), count * unit);
      XFree(data);
    }
    value->items += count;
    offset += static_cast<long>(count * static_cast<unsigned long>(value->format / 8) / 4);
    if (after == 0 || count == 0 || value->bytes.size() > limit) return true;
  }
}

}  // namespace x11

namespace backend {

bool ClaimDisplayName(const char* name) {
  Display* dpy = x11::Connection();
  if (dpy == nullptr) return false;
  // The claim is a selection owned by a window of ours, which the server
  // takes back when our connection closes.
  const Atom selection = x11::AtomNamed(name);
  const Window owner = XCreateWindow(dpy, DefaultRootWindow(dpy), -1, -1, 1, 1, 0, 0, InputOnly,
                                     CopyFromParent, 0, nullptr);
  // Asking and taking in one step for every process on the display.
  XGrabServer(dpy);
  const bool free = XGetSelectionOwner(dpy, selection) == None;
  if (free) XSetSelectionOwner(dpy, selection, owner, CurrentTime);
  XUngrabServer(dpy);
  const bool claimed = free && XGetSelectionOwner(dpy, selection) == owner;
  if (!claimed) XDestroyWindow(dpy, owner);
  XFlush(dpy);
  return claimed;
}

}  // namespace backend
