#include "deferral.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

struct Waiting {
  TWorkKind kind;
  std::function<void()> work;
};

// A handler running now: its kind and the answer it owes.
struct Running {
  TWorkKind kind;
  TOwedReply* reply;
};

struct Deferral {
  std::map<TWorkKind, int> holds;  // count of holds up, by kind
  std::deque<Waiting> waiting;
  std::vector<Running> running;  // innermost last
  bool drainPosted = false;
  bool draining = false;
};

Deferral& TheDeferral() {
  static auto* deferral = new Deferral;  // may be used during exit
  return *deferral;
}

bool Held(const Deferral& d, TWorkKind kind) {
  const auto every = d.holds.find(kEveryKind);
  if (every != d.holds.end() && every->second > 0) return true;
  const auto it = d.holds.find(kind);
  return it != d.holds.end() && it->second > 0;
}

void Drain();

// Waiting work runs from the event loop, never inside the code that ended
// the hold (an error box's or a snapshot's caller).
void PostDrain() {
  // One posted drain serves every hold that ends before it runs. Without an application object the
  // work stays queued until a later call finds one.
  Deferral& d = TheDeferral();
  QCoreApplication* app = QCoreApplication::instance();
  if (d.drainPosted || d.waiting.empty() || app == nullptr) return;
  d.drainPosted = true;
  QMetaObject::invokeMethod(
      app,
      [] {
        TheDeferral().drainPosted = false;
        Drain();
      },
      Qt::QueuedConnection);
}

void Drain() {
  Deferral& d = TheDeferral();
  // Work that runs a modal loop drains no further inside it: what waits
  // behind it keeps its order and goes on once it returns.
  if (d.draining) return;
  d.draining = true;
  // With A held and B and C free, B runs, the scan restarts at A, then C runs; A keeps its place.
  for (std::size_t i = 0; i < d.waiting.size();) {
    if (Held(d, d.waiting[i].kind)) {
      ++i;
      continue;
    }
    // Taken out of the queue before the call, since the work may change the queue and invalidate
    // references into it.
    std::function<void()> work = std::move(d.waiting[i].work);
    d.waiting.erase(d.waiting.begin() + static_cast<std::ptrdiff_t>(i));
    work();
    i = 0;  // the work may have queued or held anything
  }
  d.draining = false;
}

}  // namespace

TWorkHold::TWorkHold(TWorkKind kind) : kind_(kind) {
  ++TheDeferral().holds[kind_];
}

TWorkHold::~TWorkHold() {
  Deferral& d = TheDeferral();
  if (--d.holds[kind_] == 0) d.holds.erase(kind_);
  PostDrain();
}

bool WorkMustWait(TWorkKind kind) {
  const Deferral& d = TheDeferral();
  if (Held(d, kind)) return true;
  for (const Waiting& w : d.waiting)
    if (w.kind == kind) return true;
  return false;
}

void DeferWork(TWorkKind kind, std::function<void()> work) {
  Deferral& d = TheDeferral();
  d.waiting.push_back(Waiting{kind, std::move(work)});
  // Held work needs no drain yet: the end of its hold posts one.
  if (!Held(d, kind)) PostDrain();
}

void RunOrDeferWork(TWorkKind kind, std::function<void()> work) {
  if (WorkMustWait(kind)) {
    DeferWork(kind, std::move(work));
    return;
  }
  work();
}

namespace {

// Runs a handler as the innermost running work, and answers with its result
// unless it answered itself.
std::optional<LRESULT> RunAsWork(TWorkKind kind, TOwedReply& reply,
                                 const std::function<std::optional<LRESULT>()>& handler) {
  std::vector<Running>& running = TheDeferral().running;
  running.push_back(Running{kind, &reply});
  struct Pop {
    std::vector<Running>& running;
    ~Pop() { running.pop_back(); }
  } pop{running};
  const std::optional<LRESULT> result = handler();
  if (result) reply.Reply(*result);
  return result;
}

}  // namespace

LRESULT DeliverMessage(TWorkKind kind, TOwedReply reply,
                       std::function<std::optional<LRESULT>()> handler) {
  if (kind == kEveryKind || !WorkMustWait(kind)) return RunAsWork(kind, reply, handler).value_or(0);
  // Each waits on its own: an equal request that comes meanwhile is another
  // request (another press has taken another snapshot).
  auto owed = std::make_shared<TOwedReply>(std::move(reply));
  DeferWork(kind, [kind, owed, handler = std::move(handler)] {
    TOwedReply reply = std::move(*owed);
    RunAsWork(kind, reply, handler);
  });
  return 0;
}

TWorkKind RunningWorkKind() {
  const auto& running = TheDeferral().running;
  return running.empty() ? kEveryKind : running.back().kind;
}

BOOL ReplyMessage(LRESULT result) {
  const auto& running = TheDeferral().running;
  if (running.empty() || !running.back().reply->Owed()) return false;
  running.back().reply->Reply(result);
  return true;
}

BOOL ReplyMessageFailure(const std::string& reason) {
  const auto& running = TheDeferral().running;
  if (running.empty() || !running.back().reply->Owed()) return false;
  running.back().reply->Fail(reason);
  return true;
}

struct TLivelyWait::State {
  std::mutex mutex;
  std::condition_variable woken;
  QEventLoop* loop = nullptr;
};

TLivelyWait::TLivelyWait() : state_(new State) {}

TLivelyWait::~TLivelyWait() {
  delete state_;
}

bool TLivelyWait::Wait(const std::function<bool()>& ended,
                       std::chrono::steady_clock::time_point deadline) {
  using Clock = std::chrono::steady_clock;
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || QThread::currentThread() != app->thread()) {
    // The condition is checked under the mutex that Wake takes, so a Wake cannot slip between
    // check and sleep; the callback must not call Wake itself.
    std::unique_lock<std::mutex> lock(state_->mutex);
    while (!ended()) {
      if (state_->woken.wait_until(lock, deadline) == std::cv_status::timeout) return ended();
    }
    return true;
  }
  const TWorkHold hold(kEveryKind);
  QEventLoop loop;
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->loop = &loop;
  }
  // The loop is registered before this check, so a Wake from here on queues a quit that exec
  // processes even if it starts later.
  bool done = ended();
  while (!done) {
    // Rounded down to whole milliseconds: with 0.6 ms left this is 0 and the wait ends.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    timer.start(static_cast<int>(left));
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    done = ended();
  }
  // Under the mutex, a Wake from another thread either posts to a loop that still exists or finds
  // null.
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->loop = nullptr;
  return done;
}

void TLivelyWait::Wake() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->loop != nullptr)
    QMetaObject::invokeMethod(state_->loop, &QEventLoop::quit, Qt::QueuedConnection);
  state_->woken.notify_all();
}
