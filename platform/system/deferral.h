#pragma once
// The path of work through the program: the work running now, the work
// that waits and the holds that make it wait.
//
// Running work is a stack, innermost last: each frame is a message's
// handler with its kind and the answer it owes its senders, so that a
// handler answers (or fails) its own sender, never the one of a handler it
// runs inside. While a hold is up, work of the kind it holds waits, in
// order, and runs from the event loop once no hold of its kind is left.
// Handlers run inside an open error box, as inside any modal loop, up to
// kNestedErrorBoxes boxes; the box that reaches the bound holds the kind of
// request that raised it, and the keys, so that further requests wait, in
// order and each on its own, and a press's snapshot is taken when its
// capture runs. A snapshot that waits for the desktop holds every kind, so
// that no key, message or request runs in its middle while its windows live
// on.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "winapi.h"

using TWorkKind = std::uint32_t;
constexpr TWorkKind kEveryKind = 0;           // a hold of this kind holds all work
constexpr TWorkKind kKeyEvents = 1;           // the keyboard of the whole display
constexpr TWorkKind kFormEvents = 2;          // activations, close requests (not timer ticks)
constexpr TWorkKind kMessageKinds = 0x10000;  // plus a message number

class TWorkHold {
 public:
  explicit TWorkHold(TWorkKind kind);
  ~TWorkHold();
  TWorkHold(const TWorkHold&) = delete;
  TWorkHold& operator=(const TWorkHold&) = delete;

 private:
  TWorkKind kind_;
};

// True when work of this kind must wait: a hold of it (or of every kind) is
// up, or work of it waits already and would be overtaken.
bool WorkMustWait(TWorkKind kind);

// Queues work of this kind behind what waits.
void DeferWork(TWorkKind kind, std::function<void()> work);

// Runs work now unless it must wait; then queues it.
void RunOrDeferWork(TWorkKind kind, std::function<void()> work);

// Delivers a message of `kind` whose answer `reply` owes: runs `handler` now
// as the innermost running work, unless work of its kind must wait; then it
// waits in order, with its reply, and runs from the event loop. The senders
// get the handler's result unless it answered them itself; a handler that
// gives no result (its window went away meanwhile) leaves them unanswered.
// Work of kEveryKind is of no kind: it never waits, and its failure holds
// nothing. Returns the result, 0 when the message waits.
LRESULT DeliverMessage(TWorkKind kind, TOwedReply reply,
                       std::function<std::optional<LRESULT>()> handler);

// The kind of the innermost running work; kEveryKind when none runs.
TWorkKind RunningWorkKind();

// The kinds of a registered window's messages (kEveryKind for one it has no
// handler for); a window without them runs every message at once.
void SetWindowWorkKinds(HWND window, std::function<TWorkKind(UINT message)> kindOf);

// How many error boxes may be open, one inside the other, before the one
// that reaches the bound holds its kind of request (and the keys).
constexpr int kNestedErrorBoxes = 3;

// The report of the innermost running work's failure, while its error box is
// up: its senders get the failure at once, with the text the box shows
// (ExceptionMessage). A failure of a request's kind with the same text as a
// box that is up already shows no box of its own (Shown() false): that box
// says it, and a flood of equal failures gives one box. The report that
// makes the kNestedErrorBoxes-th box holds its kind and the keys until it
// ends.
class TFailedWork {
 public:
  explicit TFailedWork(const std::exception& e);
  ~TFailedWork();
  TFailedWork(const TFailedWork&) = delete;
  TFailedWork& operator=(const TFailedWork&) = delete;
  // The text of the failure, as the box shows it.
  const std::string& Text() const { return text_; }
  // Whether the failure gets a box of its own.
  bool Shown() const { return shown_; }

 private:
  std::string text_;
  bool shown_ = true;
  std::optional<TWorkHold> holdKind_;
  std::optional<TWorkHold> holdKeys_;
};

// Runs an event loop until `ended` is true, as a modal loop does: windows
// paint and answer the window manager, user input to them waits, and a hold
// of every kind is up meanwhile. `Wake` (safe from any thread) makes the
// loop look at `ended` again. Without an application object it only waits.
class TLivelyWait {
 public:
  TLivelyWait();
  ~TLivelyWait();
  TLivelyWait(const TLivelyWait&) = delete;
  TLivelyWait& operator=(const TLivelyWait&) = delete;

  // Returns when ended() is true or the deadline has passed; true in the
  // first case.
  bool Wait(const std::function<bool()>& ended, std::chrono::steady_clock::time_point deadline);
  void Wake();

 private:
  struct State;
  State* state_;
};
