#pragma once
// In a Wayland session one press of Print Screen can reach the program two
// ways: the keyboard hook sees it while an X11 window has the focus, and the
// desktop's own binding of the key runs `grabstow --capture`. Such a pair is
// one press and makes one capture.
//
// What the hook sees of a bound key depends on the desktop: sway passes
// nothing on to X clients; mutter and KWin pass the release alone while an
// X11 window has the focus, having taken the press for the binding. A press
// seen by the hook is captured by the hook, and the request for it is
// dropped. A release without its press had no snapshot taken for it (that
// happens on the press): the request is the capture, and the hook's is
// dropped, whichever of the two comes first.

#include <chrono>
#include <optional>

#include "platform/system/keyhook.h"

class TCapturePairing {
 public:
  using Clock = std::chrono::steady_clock;
  // How long after the hook saw the key go down a request is still that
  // press: the binding's command has to start and find the program first.
  static constexpr Clock::duration kWindow = std::chrono::milliseconds(1500);
  // A key reported down for longer than this is taken as stuck (its release
  // lost on the way) and pairs with nothing.
  static constexpr Clock::duration kHeldLimit = std::chrono::seconds(10);

  // A request at `now`: false when it is the press the hook saw (the key is
  // still down, or went down less than kWindow ago), whose capture the hook
  // makes or made.
  bool RequestCounts(const TKeyPress& press, Clock::time_point now);
  // The hook's capture of `press`: false for a release without its press,
  // and when a request that counted came less than kWindow before the key
  // went down.
  bool HookCaptureCounts(const TKeyPress& press) const;

 private:
  std::optional<Clock::time_point> lastRequest_;
};
