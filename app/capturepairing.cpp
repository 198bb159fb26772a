/*
 * Judges requests and hook captures by their times, remembering only the last request that
 * counted.
 */
#include "app/capturepairing.h"

bool TCapturePairing::RequestCounts(const TKeyPress& press, Clock::time_point now) {
  const Clock::duration since = now - press.at;
  const bool samePress =
      !press.releaseOnly && (since < kWindow || (press.down && since < kHeldLimit));
  if (press.at != Clock::time_point{} && samePress) return false;
  lastRequest_ = now;
  return true;
}

bool TCapturePairing::HookCaptureCounts(const TKeyPress& press) const {
  if (press.releaseOnly) return false;
  // A request 1 s before the press cancels it, one 1.5 s before does not.
  return !lastRequest_ || press.at < *lastRequest_ || press.at - *lastRequest_ >= kWindow;
}
