// The keyboard of the whole display as raw XInput2 key events, read on the
// program's thread inside whatever event loop runs (also nested modal ones).
//
// Raw events reach every client that selects them, so with several copies of
// the program on one display only the copy that owns a selection dispatches
// them: the display has one active hook, as the system it stands in for had.
// When that copy ends, the next key event lets another copy take over.

// Qt's headers come before X11's, whose macros clash with Qt's names.
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <exception>
#include <vector>

#include "connection.h"
#include "keymap.h"
#include "platform/system/backend.h"
#include "platform/system/deferral.h"
#include "platform/system/keyhook.h"
#include "platform/system/snapshot.h"
#include "snapshot.h"
#include "windows.h"

namespace {

struct KeySource {
  Display* dpy = nullptr;
  int xiOpcode = 0;
  Window owner = None;  // our window that owns the selection
  Atom selection = None;
  bool active = false;  // we own the selection
  int minKeycode = 0;
  std::vector<KeySym> baseKeysyms;  // level 0 keysym by keycode - minKeycode
  QPointer<QSocketNotifier> notifier;
  QMetaObject::Connection aboutToBlock;
  bool drainPosted = false;
};

KeySource* source = nullptr;  // while the source runs

void LoadKeymap(KeySource& s) {
  int minKeycode = 0, maxKeycode = 0, perKeycode = 0;
  XDisplayKeycodes(s.dpy, &minKeycode, &maxKeycode);
  const int count = maxKeycode - minKeycode + 1;
  KeySym* map = XGetKeyboardMapping(s.dpy, static_cast<KeyCode>(minKeycode), count, &perKeycode);
  s.minKeycode = minKeycode;
  s.baseKeysyms.assign(static_cast<std::size_t>(count), NoSymbol);
  if (map == nullptr) return;
  for (int i = 0; i < count && perKeycode > 0; ++i)
    s.baseKeysyms[static_cast<std::size_t>(i)] = map[i * perKeycode];
  XFree(map);
}

KeySym BaseKeysym(const KeySource& s, int keycode) {
  const int index = keycode - s.minKeycode;
  if (index < 0 || index >= static_cast<int>(s.baseKeysyms.size())) return NoSymbol;
  return s.baseKeysyms[static_cast<std::size_t>(index)];
}

// Takes the selection when no other copy holds it.
void TryToBecomeActive(KeySource& s) {
  if (XGetSelectionOwner(s.dpy, s.selection) != None) return;
  XSetSelectionOwner(s.dpy, s.selection, s.owner, CurrentTime);
  s.active = XGetSelectionOwner(s.dpy, s.selection) == s.owner;
}

void OnRawKey(KeySource& s, int keycode, bool press) {
  if (!s.active) TryToBecomeActive(s);
  if (!s.active) return;
  const unsigned vk = x11::VirtualKeyFromKeysym(BaseKeysym(s, keycode));
  // A key that comes while a snapshot waits for the desktop waits too, and
  // keeps its order. The program's handlers report their own errors;
  // whatever still gets here must not unwind into the event loop.
  RunOrDeferWork(kKeyEvents, [vk, keycode, press] {
    try {
      DispatchKeyEvent(vk, static_cast<unsigned>(keycode), press);
    } catch (const std::exception&) {
    }
  });
}

void Drain() {
  // A hook's handler may run a modal loop that drains again, or remove the
  // last hook; look at `source` afresh for every event.
  while (source != nullptr && XPending(source->dpy) > 0) {
    KeySource& s = *source;
    XEvent event;
    XNextEvent(s.dpy, &event);
    if (event.type == GenericEvent && event.xcookie.extension == s.xiOpcode) {
      if (!XGetEventData(s.dpy, &event.xcookie)) continue;
      const int type = event.xcookie.evtype;
      const int keycode = static_cast<XIRawEvent*>(event.xcookie.data)->detail;
      XFreeEventData(s.dpy, &event.xcookie);
      if (type == XI_RawKeyPress || type == XI_RawKeyRelease)
        OnRawKey(s, keycode, type == XI_RawKeyPress);
    } else if (event.type == MappingNotify) {
      XRefreshKeyboardMapping(&event.xmapping);
      if (event.xmapping.request == MappingKeyboard) LoadKeymap(s);
    } else if (event.type == SelectionClear && event.xselectionclear.selection == s.selection) {
      s.active = false;
    }
  }
}

// Once an application object exists, its event loop reads our connection.
void AttachToEventLoop() {
  if (source == nullptr || source->notifier || QCoreApplication::instance() == nullptr) return;
  KeySource& s = *source;
  s.notifier = new QSocketNotifier(ConnectionNumber(s.dpy), QSocketNotifier::Read,
                                   QCoreApplication::instance());
  QObject::connect(s.notifier, &QSocketNotifier::activated, [] { Drain(); });
  // Requests made outside Drain (a lookup, the snapshot) can leave events in
  // Xlib's queue with nothing left on the socket to wake the notifier.
  if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) {
    s.aboutToBlock = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [] {
      if (source == nullptr || source->drainPosted || !source->notifier) return;
      if (XEventsQueued(source->dpy, QueuedAlready) == 0) return;
      source->drainPosted = true;
      QMetaObject::invokeMethod(
          source->notifier.data(),
          [] {
            if (source != nullptr) source->drainPosted = false;
            Drain();
          },
          Qt::QueuedConnection);
    });
  }
  Drain();
}

void OnApplicationStart() {
  AttachToEventLoop();
  x11::AttachMessageFilter();
}
Q_COREAPP_STARTUP_FUNCTION(OnApplicationStart)

bool HasRawEvents(Display* dpy, int* opcode) {
  int event = 0, error = 0;
  if (!XQueryExtension(dpy, "XInputExtension", opcode, &event, &error)) return false;
  // Ask for 2.2: a client that declares 2.0 gets nothing while another
  // client holds a keyboard grab.
  int major = 2, minor = 2;
  if (XIQueryVersion(dpy, &major, &minor) != Success) return false;
  return major > 2 || (major == 2 && minor >= 1);
}

void SelectRawKeys(Display* dpy, bool on) {
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  if (on) {
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
  }
  XIEventMask mask;
  mask.deviceid = XIAllMasterDevices;
  mask.mask_len = sizeof bits;
  mask.mask = bits;
  XISelectEvents(dpy, DefaultRootWindow(dpy), &mask, 1);
  XFlush(dpy);
}

}  // namespace

namespace backend {

bool StartKeySource() {
  if (source != nullptr) return true;
  Display* dpy = x11::Connection();
  int opcode = 0;
  if (dpy == nullptr || !HasRawEvents(dpy, &opcode)) return false;

  source = new KeySource;
  KeySource& s = *source;
  s.dpy = dpy;
  s.xiOpcode = opcode;
  s.selection = x11::AtomNamed("_SNAPROOK_KEYBOARD_HOOK");
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  s.owner = XCreateWindow(dpy, DefaultRootWindow(dpy), -1, -1, 1, 1, 0, 0, InputOnly,
                          CopyFromParent, CWOverrideRedirect, &attributes);
  LoadKeymap(s);
  TryToBecomeActive(s);
  SelectRawKeys(dpy, true);
  // The session decides where the snapshot comes from.
  SetPrintScreenAction([](bool altHeld) { ::SnapshotToClipboard(altHeld); });
  AttachToEventLoop();
  return true;
}

void StopKeySource() {
  if (source == nullptr) return;
  KeySource* s = source;
  source = nullptr;
  SetPrintScreenAction(nullptr);
  x11::ReleaseSnapshotMemory();
  SelectRawKeys(s->dpy, false);
  XDestroyWindow(s->dpy, s->owner);
  XFlush(s->dpy);
  QObject::disconnect(s->aboutToBlock);
  // The notifier may be the one whose signal is being handled right now.
  if (s->notifier) s->notifier->deleteLater();
  delete s;
}

}  // namespace backend
