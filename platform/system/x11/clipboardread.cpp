// Another program's clipboard, read on our own connection with a deadline.
//
// Qt's own reads wait 5 s for each request and ask for the format list again
// after every failure, so an owner that never answers would hold the program
// for 15 s per capture. Here each request converts the CLIPBOARD selection
// into a property of a window made for that request alone (a late answer to
// an abandoned request then finds no window), waits with poll until the
// deadline, and follows INCR transfers piece by piece.

#include <poll.h>

#include <QGuiApplication>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "connection.h"
#include "platform/system/backend.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPropertyAtom = "_SNAPROOK_CLIPBOARD";

// The window a request's answer is written to, destroyed with the request.
class Requestor {
 public:
  explicit Requestor(Display* dpy) : dpy_(dpy) {
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    window_ = XCreateWindow(dpy, DefaultRootWindow(dpy), -1, -1, 1, 1, 0, 0, InputOnly,
                            CopyFromParent, CWEventMask, &attributes);
  }
  ~Requestor() {
    XDestroyWindow(dpy_, window_);
    XFlush(dpy_);
  }
  Requestor(const Requestor&) = delete;
  Requestor& operator=(const Requestor&) = delete;
  Window window() const { return window_; }

 private:
  Display* dpy_;
  Window window_;
};

struct Wanted {
  Window window;
  Atom property;
  int type;  // SelectionNotify, or PropertyNotify for a new INCR piece
};

Bool IsWanted(Display*, XEvent* event, XPointer arg) {
  const Wanted& w = *reinterpret_cast<const Wanted*>(arg);
  if (event->type != w.type) return False;
  if (w.type == SelectionNotify) return event->xselection.requestor == w.window;
  return event->xproperty.window == w.window && event->xproperty.atom == w.property &&
         event->xproperty.state == PropertyNewValue;
}

// The next wanted event, or false once the deadline has passed.
bool WaitFor(Display* dpy, const Wanted& wanted, Clock::time_point deadline, XEvent* event) {
  for (;;) {
    // Reads what has arrived, and flushes our requests, before looking.
    if (XCheckIfEvent(dpy, event, IsWanted,
                      reinterpret_cast<XPointer>(const_cast<Wanted*>(&wanted))))
      return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(std::min<long long>(left, 100)));
  }
}

// Reads and deletes the property: its type, and its items as bytes (format
// 32 items as the longs Xlib gives them). False when it cannot be read.
bool TakeProperty(Display* dpy, Window window, Atom property, Atom* type, int* format,
                  std::string* bytes, std::size_t limit) {
  x11::PropertyValue value;
  const bool read =
      x11::ReadProperty(dpy, window, property, AnyPropertyType, 1 << 16, &value, limit);
  *type = value.type;
  *format = value.format;
  *bytes = std::move(value.bytes);
  if (!read) return false;
  XDeleteProperty(dpy, window, property);
  XFlush(dpy);
  return true;
}

// Whether the window is one of Qt's own in this process: ids come from the
// range that the server gave Qt's connection. Qt has that content itself.
bool IsQtWindow(Window window) {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  auto* x11App = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (x11App == nullptr || x11App->connection() == nullptr) return false;
  const xcb_setup_t* setup = xcb_get_setup(x11App->connection());
  return (window & ~static_cast<Window>(setup->resource_id_mask)) == setup->resource_id_base;
}

}  // namespace

namespace backend {

ForeignClipboard ReadForeignClipboard(const char* target, Clock::time_point deadline,
                                      std::string* data, std::size_t limit) {
  data->clear();
  Display* dpy = x11::Connection();
  // Only where Qt itself runs on X is the X clipboard the one the program uses.
  if (dpy == nullptr || x11::QtDisplay() == nullptr) return ForeignClipboard::kUnavailable;
  const Atom clipboard = x11::AtomNamed("CLIPBOARD");
  const Atom property = x11::AtomNamed(kPropertyAtom);
  const Window owner = XGetSelectionOwner(dpy, clipboard);
  if (owner == None) return ForeignClipboard::kNoOwner;
  if (IsQtWindow(owner)) return ForeignClipboard::kUnavailable;

  const Requestor requestor(dpy);
  const Window window = requestor.window();
  XConvertSelection(dpy, clipboard, x11::AtomNamed(target), property, window, CurrentTime);
  XEvent event;
  if (!WaitFor(dpy, {window, property, SelectionNotify}, deadline, &event))
    return ForeignClipboard::kNoAnswer;
  if (event.xselection.property == None) return ForeignClipboard::kRefused;
  // The owner's writing of the property came before its notice; that change
  // must not count as the first INCR piece.
  const Wanted change{window, property, PropertyNotify};
  while (XCheckIfEvent(dpy, &event, IsWanted,
                       reinterpret_cast<XPointer>(const_cast<Wanted*>(&change)))) {
  }

  Atom type = None;
  int format = 0;
  if (!TakeProperty(dpy, window, property, &type, &format, data, limit))
    return ForeignClipboard::kRefused;
  if (type != x11::AtomNamed("INCR")) return ForeignClipboard::kData;

  // INCR: deleting the property asked for the first piece; each piece
  // arrives as a new value, and an empty one ends the transfer.
  std::string whole, piece;
  for (;;) {
    if (!WaitFor(dpy, change, deadline, &event)) return ForeignClipboard::kNoAnswer;
    if (!TakeProperty(dpy, window, property, &type, &format, &piece, limit))
      return ForeignClipboard::kRefused;
    if (piece.empty()) break;
    whole += piece;
    if (whole.size() > limit) break;
  }
  data->swap(whole);
  return ForeignClipboard::kData;
}

std::vector<std::string> AtomNames(const std::string& atoms) {
  std::vector<std::string> names;
  Display* dpy = x11::Connection();
  if (dpy == nullptr) return names;
  std::vector<Atom> list(atoms.size() / sizeof(long));
  for (std::size_t i = 0; i < list.size(); ++i)
    list[i] = static_cast<Atom>(reinterpret_cast<const long*>(atoms.data())[i]);
  if (list.empty()) return names;
  // An atom that does not exist gives no name (and an X error, counted).
  std::vector<char*> texts(list.size(), nullptr);
  XGetAtomNames(dpy, list.data(), static_cast<int>(list.size()), texts.data());
  for (char* text : texts) {
    if (text == nullptr) continue;
    names.emplace_back(text);
    XFree(text);
  }
  return names;
}

}  // namespace backend
