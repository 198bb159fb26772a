#pragma once
// The Print Screen snapshot: the screen, or the active window, as a bitmap
// at the screen's own depth.

#include <chrono>

#include "platform/core/graphics.h"

namespace x11 {

// The whole screen, or with activeWindowOnly the top-level window that has
// the focus (with its frame). An empty bitmap when there is no display or
// the grab fails; raises when memory runs short.
TBitmap GrabScreen(bool activeWindowOnly);

// Grabs as GrabScreen does and puts the result on the clipboard; raises,
// leaving the clipboard as it was, when the grab gives no image or memory
// runs short.
void SnapshotToClipboard(bool activeWindowOnly);

// Gives back the shared memory that snapshots keep from the first one on
// (the next snapshot makes it again).
void ReleaseSnapshotMemory();

// How long after the last snapshot the segment kept for the next one (and
// lent meanwhile) is given back, while the event loop runs: 30 s. The
// segment with the last capture stays while a bitmap holds it.
void SetSpareSegmentIdleTime(std::chrono::milliseconds idle);

}  // namespace x11
