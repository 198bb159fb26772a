#pragma once
// Work that must not start in the middle of other work. While a hold is up,
// work of the kind it holds waits, in order, and runs from the event loop
// once no hold of its kind is left. An error box holds the kind of request
// that raised it, so that equal requests do not pile up boxes inside its
// loop; a snapshot that waits for the desktop holds every kind, so that no
// key, message or request runs in its middle while its windows live on.

#include <chrono>
#include <cstdint>
#include <functional>

using TWorkKind = std::uint32_t;
constexpr TWorkKind kEveryKind = 0;           // a hold of this kind holds all work
constexpr TWorkKind kKeyEvents = 1;           // the keyboard of the whole display
constexpr TWorkKind kFormEvents = 2;          // activations, timers, close requests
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
