// The sending end of the messages between processes (x11/protocol.h): finds
// a window of another process, sends it a message and waits for the answer,
// the window's end or a silence of kAnswerBoundSeconds. Xlib only.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "connection.h"
#include "platform/core/cp1251.h"
#include "platform/system/backend.h"
#include "protocol.h"

namespace {

using x11::kAliveAtom;
using x11::kAnswerAtom;
using x11::kFailureAtom;
using x11::kListAtom;
using x11::kMessageAtom;

// The whole value of a property (up to 4 MiB), or nothing.
std::string PropertyBytes(Display* dpy, Window w, Atom property, Atom type) {
  x11::PropertyValue value;
  x11::ReadProperty(dpy, w, property, type, 1 << 20, &value);
  return value.bytes;
}

std::vector<Window> ReadWindowList(Display* dpy, Window w, Atom property) {
  x11::PropertyValue value;
  x11::ReadProperty(dpy, w, property, XA_WINDOW, 1 << 20, &value);
  std::vector<Window> windows;
  if (value.format != 32) return windows;
  const long* ids = reinterpret_cast<const long*>(value.bytes.data());
  for (unsigned long i = 0; i < value.items; ++i) windows.push_back(static_cast<Window>(ids[i]));
  return windows;
}

enum class Verdict { kMatch, kOther, kGone };

// Errors are read by the window they name: an error of an earlier request
// that arrives meanwhile says nothing about this window.
Verdict Verify(Display* dpy, Window w, const char* className, const char* windowName) {
  const unsigned long since = x11::NextSerial();
  XClassHint hint{};
  const bool hasClass = XGetClassHint(dpy, w, &hint) != 0;
  if (x11::WindowFailedSince(since, w)) return Verdict::kGone;
  bool classMatches = className == nullptr;
  if (hasClass) {
    classMatches = classMatches || (hint.res_class && std::strcmp(hint.res_class, className) == 0);
    XFree(hint.res_name);
    XFree(hint.res_class);
  }
  if (!classMatches) return Verdict::kOther;
  if (windowName == nullptr) return Verdict::kMatch;

  const std::string utf8 =
      PropertyBytes(dpy, w, x11::AtomNamed("_NET_WM_NAME"), x11::AtomNamed("UTF8_STRING"));
  if (!utf8.empty() || x11::WindowFailedSince(since, w))
    return utf8 == SystemTextToUtf8(windowName) ? Verdict::kMatch : Verdict::kOther;
  const std::string name = PropertyBytes(dpy, w, XA_WM_NAME, AnyPropertyType);
  return name == windowName ? Verdict::kMatch : Verdict::kOther;
}

struct AnswerWait {
  Window target;
  Window answerTo;
  Atom answer;
  Atom alive;
};

Bool IsAnswerOrEnd(Display*, XEvent* event, XPointer arg) {
  const auto* wait = reinterpret_cast<const AnswerWait*>(arg);
  if (event->type == ClientMessage)
    return event->xclient.window == wait->answerTo &&
           (event->xclient.message_type == wait->answer ||
            event->xclient.message_type == wait->alive);
  return event->type == DestroyNotify && event->xdestroywindow.window == wait->target;
}

// Waits for the answer to the message, the window's end or the silence.
TMessageAnswer AwaitAnswer(Display* dpy, const AnswerWait& wait) {
  using Clock = std::chrono::steady_clock;
  const auto bound = std::chrono::seconds(kAnswerBoundSeconds);
  auto deadline = Clock::now() + bound;
  TMessageAnswer result;
  for (;;) {
    XEvent event;
    while (XCheckIfEvent(dpy, &event, IsAnswerOrEnd,
                         reinterpret_cast<XPointer>(const_cast<AnswerWait*>(&wait)))) {
      if (event.type == DestroyNotify) {
        result.answer = TAnswer::kEnded;
        return result;
      }
      if (event.xclient.message_type == wait.alive) {
        deadline = Clock::now() + bound;
        continue;
      }
      result.result = event.xclient.data.l[0];
      if (event.xclient.data.l[1] != 0) {
        result.answer = TAnswer::kFailed;
        result.failure = PropertyBytes(dpy, wait.answerTo, x11::AtomNamed(kFailureAtom),
                                       x11::AtomNamed("UTF8_STRING"));
      }
      return result;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      result.answer = TAnswer::kNoAnswer;
      return result;
    }
    pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(std::min<long long>(left, 1000)));
  }
}

}  // namespace

namespace x11 {

void RemoveFromList(Display* dpy, const std::set<unsigned long>& gone) {
  const Window root = DefaultRootWindow(dpy);
  const Atom list = x11::AtomNamed(kListAtom);
  XGrabServer(dpy);
  std::vector<Window> windows = ReadWindowList(dpy, root, list);
  const auto end =
      std::remove_if(windows.begin(), windows.end(), [&](Window w) { return gone.count(w) != 0; });
  if (end != windows.end()) {
    windows.erase(end, windows.end());
    std::vector<long> ids(windows.begin(), windows.end());
    if (ids.empty())
      XDeleteProperty(dpy, root, list);
    else
      XChangeProperty(dpy, root, list, XA_WINDOW, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(ids.data()),
                      static_cast<int>(ids.size()));
  }
  XUngrabServer(dpy);
  XFlush(dpy);
}

}  // namespace x11

namespace backend {

unsigned long FindForeignWindow(const char* className, const char* windowName,
                                const std::vector<unsigned long>& ownWindows) {
  Display* dpy = x11::Connection();
  if (dpy == nullptr) return 0;
  const Window root = DefaultRootWindow(dpy);
  std::set<unsigned long> seen(ownWindows.begin(), ownWindows.end());
  seen.insert(root);

  std::set<unsigned long> gone;
  for (Window w : ReadWindowList(dpy, root, x11::AtomNamed(kListAtom))) {
    if (!seen.insert(w).second) continue;
    const Verdict verdict = Verify(dpy, w, className, windowName);
    if (verdict == Verdict::kMatch) return w;
    if (verdict == Verdict::kGone) gone.insert(w);
  }
  if (!gone.empty()) x11::RemoveFromList(dpy, gone);

  // Windows of other programs: the window manager's clients, then the root
  // window's children (unmapped top-level windows, and all of them when no
  // window manager runs).
  std::vector<Window> candidates = ReadWindowList(dpy, root, x11::AtomNamed("_NET_CLIENT_LIST"));
  Window rootReturn = None, parent = None, *children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(dpy, root, &rootReturn, &parent, &children, &count) && children) {
    for (unsigned int i = count; i-- > 0;) candidates.push_back(children[i]);  // topmost first
    XFree(children);
  }
  for (Window w : candidates) {
    if (!seen.insert(w).second) continue;
    if (Verify(dpy, w, className, windowName) == Verdict::kMatch) return w;
  }
  return 0;
}

TMessageAnswer SendForeignMessage(unsigned long window, UINT message, WPARAM wParam,
                                  LPARAM lParam) {
  Display* dpy = x11::Connection();
  TMessageAnswer result;
  result.answer = TAnswer::kEnded;
  if (dpy == nullptr) return result;
  const Window root = DefaultRootWindow(dpy);
  const AnswerWait wait{
      window, XCreateWindow(dpy, root, -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent, 0, nullptr),
      x11::AtomNamed(kAnswerAtom), x11::AtomNamed(kAliveAtom)};
  // Only an error about the window itself says it is not there (the answer
  // window's creation, or any earlier request, may fail on its own).
  const unsigned long since = x11::NextSerial();
  // The window's end, too, ends the wait.
  XSelectInput(dpy, window, StructureNotifyMask);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = x11::AtomNamed(kMessageAtom);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(message);
  event.xclient.data.l[1] = static_cast<long>(wParam);
  event.xclient.data.l[2] = static_cast<long>(lParam);
  event.xclient.data.l[3] = static_cast<long>(wait.answerTo);
  // No event mask: delivered to the client that created the window.
  XSendEvent(dpy, window, False, NoEventMask, &event);
  XSync(dpy, False);
  if (!x11::WindowFailedSince(since, window)) {  // the window was there
    result = AwaitAnswer(dpy, wait);
    XSelectInput(dpy, window, NoEventMask);
  }
  XDestroyWindow(dpy, wait.answerTo);
  XSync(dpy, False);
  return result;
}

}  // namespace backend
