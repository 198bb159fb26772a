#pragma once
// The Print Screen snapshot: the screen, or the active window, as a bitmap
// at the screen's own depth.

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/core/graphics.h"

namespace x11 {

// The whole screen, or with activeWindowOnly the top-level window that has
// the focus (with its frame); screenPixels is not needed (the X server says
// the screen's size). Always offered, the one source of an X11 session:
// raises Exception(kSnapshotNoImage) when there is no display or the grab
// gives no image, EOutOfMemory when memory runs short.
std::optional<TBitmap> GrabScreen(bool activeWindowOnly, std::uint64_t screenPixels);

// Gives back the shared memory that snapshots keep from the first one on
// (the next snapshot makes it again).
void ReleaseSnapshotMemory();

// How long after the last snapshot the segment kept for the next one (and
// lent meanwhile) is given back, while the event loop runs: 30 s. The
// segment with the last capture stays while a bitmap holds it.
void SetSpareSegmentIdleTime(std::chrono::milliseconds idle);

}  // namespace x11
