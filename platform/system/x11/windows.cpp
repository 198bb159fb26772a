// The receiving end of the messages between processes (x11/protocol.h):
// publishes our windows, takes the messages off Qt's X connection, answers
// their senders and sends them signs of life meanwhile.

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
#include "protocol.h"
#include "windows.h"

namespace {

using x11::kAliveAtom;
using x11::kAnswerAtom;
using x11::kFailureAtom;
using x11::kListAtom;
using x11::kMessageAtom;
using x11::RemoveFromList;

// Well inside kAnswerBoundSeconds, so that a busy machine does not miss one.
constexpr auto kSignOfLifeEvery = std::chrono::seconds(5);

std::set<unsigned long>& Published() {
  static auto* published = new std::set<unsigned long>;
  return *published;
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
    const auto mark = [this] { turned_ = true; };
    QMetaObject::invokeMethod(marker_.load(), mark, Qt::QueuedConnection);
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
