#pragma once
// The screen of a wlroots compositor (sway, Hyprland, river, labwc, niri)
// straight from the compositor, through ext-image-copy-capture-v1 where it
// is offered (extcopy.h), else wlr-screencopy-unstable-v1: every output
// copied into shared memory that the bitmap reads. The program's own
// Wayland connection, beside its X11 one, is opened at the first snapshot
// and kept; when the compositor goes away it is closed, and the next
// snapshot opens it again. The buffers that the copies go into are kept
// between snapshots; 30 s after the last one, those that no bitmap holds
// are given back.

#include <cstdint>
#include <optional>

#include "platform/core/graphics.h"

namespace wlr {

// The whole screen, without the pointer, as a 32-bit bitmap: every output
// at its place in the compositor's layout, as the screenshot portal lays
// them out. With activeWindowOnly, the active window alone where the
// compositor can copy one window and tell which is active (the ext
// toplevel source; see extcopy.h), else the whole screen. Nothing (nullopt)
// when it is not offered: no Wayland connection, no copy protocol, no
// output, outputs that are rotated or, with more than one, scaled, a buffer
// in no format the bitmap takes, the compositor refusing the copy before it
// starts, or (ext) a frame in a transform other than upright or upside
// down, when wlr-screencopy is not offered either. An image larger than four times
// screenPixels is refused. Raises Exception with a one-sentence reason
// (snapshotreasons.h) when the copy fails once started or its buffer
// cannot be used (kSnapshotRefused, kSnapshotUnreadable), or the compositor
// does not answer within 5 s or goes away meanwhile (kSnapshotNoAnswer).
std::optional<TBitmap> GrabScreen(bool activeWindowOnly, std::uint64_t screenPixels);

}  // namespace wlr
