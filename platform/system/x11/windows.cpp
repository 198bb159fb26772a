// Windows of other processes on the display.
//
// Every process of ours lists the X windows of its registered windows in a
// property of the root window; a lookup reads that list (one round trip) and
// verifies each candidate's WM_CLASS and title, so entries of ended
// processes do no harm and are dropped when met. Windows of other programs
// are found by their WM_CLASS among the window manager's clients and the
// root window's children, which holds unmapped top-level windows too.
//
// A message to another process travels as a client message to its window,
// naming a window of the sender's that receives the answer: the handler's
// result, or its failure with the text in a property of that window. From
// the moment the message arrives until it is answered, a thread of the
// receiver's sends the sender a sign of life every few seconds while the
// program's thread works or waits in an event loop: while the handler saves
// a file, shows a modal box or lets the message wait behind another. A
// stopped or vanished receiver sends none, and neither does one whose
// thread is stuck in a system call. The sender waits for the answer, the
// window's end, or a silence of kAnswerBoundSeconds.

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <pthread.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "connection.h"
#include "platform/core/cp1251.h"
#include "platform/system/backend.h"
#include "windows.h"

namespace {

constexpr const char* kListAtom = "_SNAPROOK_WINDOWS";
constexpr const char* kMessageAtom = "_SNAPROOK_MESSAGE";
constexpr const char* kAnswerAtom = "_SNAPROOK_MESSAGE_ANSWER";
constexpr const char* kAliveAtom = "_SNAPROOK_MESSAGE_ALIVE";
constexpr const char* kFailureAtom = "_SNAPROOK_MESSAGE_FAILURE";
// Well inside kAnswerBoundSeconds, so that a busy machine does not miss one.
constexpr auto kSignOfLifeEvery = std::chrono::seconds(5);

std::set<unsigned long>& Published() {
  static auto* published = new std::set<unsigned long>;
  return *published;
}

// The whole value of a property, or nothing.
std::vector<unsigned char> ReadProperty(Display* dpy, Window w, Atom property, Atom type,
                                        int* format = nullptr, unsigned long* items = nullptr) {
  Atom actualType = None;
  int actualFormat = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned char> value;
  if (XGetWindowProperty(dpy, w, property, 0, 1 << 20, False, type, &actualType, &actualFormat,
                         &count, &after, &data) == Success &&
      data != nullptr) {
    if (actualType != None && (type == AnyPropertyType || actualType == type)) {
      const std::size_t unit = actualFormat == 32 ? sizeof(long) : actualFormat / 8u;
      value.assign(data, data + count * unit);
      if (format) *format = actualFormat;
      if (items) *items = count;
    }
    XFree(data);
  }
  return value;
}

std::vector<Window> ReadWindowList(Display* dpy, Window w, Atom property) {
  unsigned long items = 0;
  int format = 0;
  const auto bytes = ReadProperty(dpy, w, property, XA_WINDOW, &format, &items);
  std::vector<Window> windows;
  if (format != 32) return windows;
  const long* ids = reinterpret_cast<const long*>(bytes.data());
  for (unsigned long i = 0; i < items; ++i) windows.push_back(static_cast<Window>(ids[i]));
  return windows;
}

// Removes the windows from the root list, under a server grab so that no
// other process's change is lost in between.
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

enum class Verdict { kMatch, kOther, kGone };

Verdict Verify(Display* dpy, Window w, const char* className, const char* windowName) {
  const unsigned long errorsBefore = x11::ErrorCount();
  XClassHint hint{};
  const bool hasClass = XGetClassHint(dpy, w, &hint) != 0;
  if (x11::ErrorCount() != errorsBefore) return Verdict::kGone;
  bool classMatches = className == nullptr;
  if (hasClass) {
    classMatches = classMatches || (hint.res_class && std::strcmp(hint.res_class, className) == 0);
    XFree(hint.res_name);
    XFree(hint.res_class);
  }
  if (!classMatches) return Verdict::kOther;
  if (windowName == nullptr) return Verdict::kMatch;

  const auto utf8 =
      ReadProperty(dpy, w, x11::AtomNamed("_NET_WM_NAME"), x11::AtomNamed("UTF8_STRING"));
  if (!utf8.empty() || x11::ErrorCount() != errorsBefore)
    return std::string(utf8.begin(), utf8.end()) == SystemTextToUtf8(windowName) ? Verdict::kMatch
                                                                                 : Verdict::kOther;
  const auto name = ReadProperty(dpy, w, XA_WM_NAME, AnyPropertyType);
  return std::string(name.begin(), name.end()) == windowName ? Verdict::kMatch : Verdict::kOther;
}

void SendClientMessage(Display* dpy, unsigned long to, Atom type, long l0 = 0, long l1 = 0) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = to;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  event.xclient.data.l[0] = l0;
  event.xclient.data.l[1] = l1;
  // A window that is not there (a malformed request, a sender that ended)
  // only costs an X error, which is ignored.
  XSendEvent(dpy, to, False, NoEventMask, &event);
}

// Whether the program's thread lives: its event loop (any modal loop too)
// has turned since the last look, or it has used processor time meanwhile.
// A thread blocked in a system call does neither.
class ProgramThread {
 public:
  // On the program's thread.
  void Watch() {
    if (marker_ != nullptr) return;
    clockKnown_ = pthread_getcpuclockid(pthread_self(), &clock_) == 0;
    marker_ = new QObject;  // lives on the program's thread until the process ends
  }
  // From the sign-of-life thread, once per beat.
  bool Lives() {
    if (marker_ == nullptr) return true;  // nothing to go by
    bool worked = !clockKnown_;
    timespec now{};
    if (clockKnown_ && clock_gettime(clock_, &now) == 0) {
      const long long used = now.tv_sec * 1000000000LL + now.tv_nsec;
      worked = used != lastUsed_;
      lastUsed_ = used;
    }
    const bool turned = turned_.exchange(false) || !asked_;
    // The next look asks whether the loop has turned by then.
    asked_ = true;
    QMetaObject::invokeMethod(
        marker_.load(), [this] { turned_ = true; }, Qt::QueuedConnection);
    return turned || worked;
  }

 private:
  std::atomic<QObject*> marker_{nullptr};
  bool clockKnown_ = false;
  clockid_t clock_{};
  long long lastUsed_ = -1;
  std::atomic<bool> turned_{false};
  bool asked_ = false;
};

ProgramThread& TheProgramThread() {
  static auto* thread = new ProgramThread;  // read by a thread during exit
  return *thread;
}

// The senders waiting for an answer, and the thread that tells them, on a
// connection of its own, that this process lives. A sender is listed once
// per message it waits for.
class SignsOfLife {
 public:
  void Add(unsigned long sender) {
    std::lock_guard<std::mutex> lock(mutex_);
    senders_.insert(sender);
    if (!started_) {
      started_ = true;
      std::thread([this, name = std::string(DisplayString(x11::Connection()))] {
        Run(name);
      }).detach();  // lives until the process ends
    }
  }
  void Remove(const std::vector<unsigned long>& senders) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (unsigned long sender : senders) {
      const auto it = senders_.find(sender);
      if (it != senders_.end()) senders_.erase(it);
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable never_;
  std::multiset<unsigned long> senders_;
  bool started_ = false;

  void Run(const std::string& displayName) {
    Display* dpy = XOpenDisplay(displayName.c_str());
    if (dpy == nullptr) return;
    const Atom alive = XInternAtom(dpy, kAliveAtom, False);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      never_.wait_for(lock, kSignOfLifeEvery);
      const std::set<unsigned long> senders(senders_.begin(), senders_.end());
      lock.unlock();
      // A program thread stuck for the sender's bound ends its wait.
      if (!senders.empty() && TheProgramThread().Lives())
        for (unsigned long sender : senders) SendClientMessage(dpy, sender, alive);
      XFlush(dpy);
      lock.lock();
    }
  }
};

SignsOfLife& TheSignsOfLife() {
  static auto* signs = new SignsOfLife;  // its thread may run during exit
  return *signs;
}

class MessageFilter : public QAbstractNativeEventFilter {
 public:
  explicit MessageFilter(unsigned long atom) : atom_(atom) {}

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    if (eventType != "xcb_generic_event_t" || message == nullptr) return false;
    // An X client message as it comes off the wire: type 33, format, window
    // at byte 4, message type at byte 8, five 32-bit values from byte 12:
    // the message, wParam, lParam and the sender's answer window.
    const auto* bytes = static_cast<const unsigned char*>(message);
    if ((bytes[0] & 0x7F) != ClientMessage || bytes[1] != 32) return false;
    std::uint32_t window = 0, type = 0, data[4] = {};
    std::memcpy(&window, bytes + 4, 4);
    std::memcpy(&type, bytes + 8, 4);
    if (type != atom_) return false;
    std::memcpy(data, bytes + 12, sizeof data);
    const HWND target = LocalWindowFromNativeHandle(window);
    const unsigned long sender = data[3];
    Display* dpy = x11::Connection();
    if (target == nullptr) {
      backend::AnswerForeignSenders({sender}, 0, nullptr);
      return true;
    }
    // Handled from the event loop, not inside Qt's event processing; the
    // sender hears at once that the message has arrived.
    SendClientMessage(dpy, sender, x11::AtomNamed(kAliveAtom));
    XFlush(dpy);
    TheSignsOfLife().Add(sender);
    const UINT msg = data[0];
    const WPARAM wParam = data[1];
    const LPARAM lParam = static_cast<std::int32_t>(data[2]);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [=] { DeliverForeignMessage(target, msg, wParam, lParam, sender); }, Qt::QueuedConnection);
    return true;
  }

 private:
  unsigned long atom_;
};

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
        const auto text = ReadProperty(dpy, wait.answerTo, x11::AtomNamed(kFailureAtom),
                                       x11::AtomNamed("UTF8_STRING"));
        result.failure.assign(text.begin(), text.end());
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

void AttachMessageFilter() {
  static MessageFilter* filter = nullptr;  // kept for every application object
  if (QCoreApplication::instance() == nullptr || Connection() == nullptr) return;
  if (filter == nullptr) filter = new MessageFilter(AtomNamed(kMessageAtom));
  QCoreApplication::instance()->installNativeEventFilter(filter);
  TheProgramThread().Watch();
}

}  // namespace x11

namespace backend {

void PublishWindow(unsigned long window, const std::string& className) {
  // Only a window that Qt shows on an X server has a real X id.
  Display* qt = x11::QtDisplay();
  Display* dpy = x11::Connection();
  if (qt == nullptr || dpy == nullptr || window == 0) return;

  // On Qt's connection, so that it lands after Qt's own WM_CLASS. Requests
  // of different connections reach the server in no fixed order: each step
  // waits until the server has done it, so that the window is listed only
  // with its class, and another process that hears of it after this returns
  // finds it.
  QByteArray instance = QCoreApplication::applicationName().toLocal8Bit();
  if (instance.isEmpty()) instance = QByteArray::fromStdString(className);
  std::string cls = className;
  XClassHint hint{instance.data(), cls.data()};
  XSetClassHint(qt, window, &hint);
  XSync(qt, False);

  if (Published().insert(window).second) {
    const long id = static_cast<long>(window);
    XChangeProperty(dpy, DefaultRootWindow(dpy), x11::AtomNamed(kListAtom), XA_WINDOW, 32,
                    PropModeAppend, reinterpret_cast<const unsigned char*>(&id), 1);
    XSync(dpy, False);
  }
}

void WithdrawWindow(unsigned long window) {
  Display* dpy = x11::Connection();
  if (dpy == nullptr || Published().erase(window) == 0) return;
  RemoveFromList(dpy, {window});
}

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
  if (!gone.empty()) RemoveFromList(dpy, gone);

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
  const unsigned long errorsBefore = x11::ErrorCount();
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
  if (x11::ErrorCount() == errorsBefore) {  // the window was there
    result = AwaitAnswer(dpy, wait);
    XSelectInput(dpy, window, NoEventMask);
  }
  XDestroyWindow(dpy, wait.answerTo);
  XSync(dpy, False);
  return result;
}

void AnswerForeignSenders(const std::vector<unsigned long>& senders, LRESULT result,
                          const std::string* failure) {
  TheSignsOfLife().Remove(senders);
  Display* dpy = x11::Connection();
  if (dpy == nullptr) return;
  const std::string text = failure ? SystemTextToUtf8(*failure) : std::string();
  for (unsigned long sender : senders) {
    if (sender == 0) continue;
    // The text first: the sender reads it once the answer is there.
    if (failure)
      XChangeProperty(dpy, sender, x11::AtomNamed(kFailureAtom), x11::AtomNamed("UTF8_STRING"), 8,
                      PropModeReplace, reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(text.size()));
    SendClientMessage(dpy, sender, x11::AtomNamed(kAnswerAtom), static_cast<long>(result),
                      failure ? 1 : 0);
  }
  XFlush(dpy);
}

void ForgetForeignSenders(const std::vector<unsigned long>& senders) {
  TheSignsOfLife().Remove(senders);
}

}  // namespace backend
