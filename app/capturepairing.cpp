#include "app/capturepairing.h"

bool TCapturePairing::RequestCounts(const TKeyPress& press, Clock::time_point now) {
  const Clock::duration since = now - press.at;
  const bool samePress = since < kWindow || (press.down && since < kHeldLimit);
  if (press.at != Clock::time_point{} && samePress) return false;
  lastRequest_ = now;
  return true;
}

bool TCapturePairing::HookCaptureCounts(const TKeyPress& press) const {
  return !lastRequest_ || press.at < *lastRequest_ || press.at - *lastRequest_ >= kWindow;
}
