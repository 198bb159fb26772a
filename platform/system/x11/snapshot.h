#pragma once
// The Print Screen snapshot: the screen, or the active window, as a bitmap
// at the screen's own depth.

#include "platform/core/graphics.h"

namespace x11 {

// The whole screen, or with activeWindowOnly the top-level window that has
// the focus (with its frame). An empty bitmap when there is no display or
// the grab fails.
TBitmap GrabScreen(bool activeWindowOnly);

// Grabs as GrabScreen does and puts the result on the clipboard.
void SnapshotToClipboard(bool activeWindowOnly);

// Gives back the shared memory that snapshots keep from the first one on
// (the next snapshot makes it again).
void ReleaseSnapshotMemory();

}  // namespace x11
