#pragma once
// The Print Screen snapshot, put on the clipboard: what the system does when
// Print Screen goes down. Where the image comes from is the session's: the X
// server's root window in an X11 session; in a Wayland session KWin's own
// screenshot interface or a wlroots compositor's copy protocol where it is
// offered, otherwise the desktop's screenshot portal.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/core/graphics.h"

// One source of the screen image, in a backend folder of its own
// (x11/, kwin/, wlr/ and portal/snapshot.h), each called
// GrabScreen: the whole screen, or with activeWindowOnly the active window,
// of a desktop of about screenPixels pixels (which bounds what is read).
// Nothing (nullopt) when the source is not offered here: the next one is
// asked. Raises Exception with one of the sentences of snapshotreasons.h
// when it is offered but gives no image; the sources after it are not asked.
using SnapshotSource = std::optional<TBitmap> (*)(bool activeWindowOnly,
                                                  std::uint64_t screenPixels);

// This session's sources, in the order they are asked: X11's alone in an
// X11 session; in a Wayland session KWin's (KDE Plasma only), the wlroots
// copy protocol's, then the portal's.
std::vector<SnapshotSource> SessionSnapshotSources();

// Puts the whole screen, or with activeWindowOnly the active window, on the
// clipboard. In a Wayland session the portal gives the whole screen in either
// case (it cannot name the active window without asking the user); KWin's
// own interface, where KWin authorises the program, gives the window. A
// snapshot that cannot be made (the X server gives no image, memory runs
// short, the portal refuses) leaves the clipboard as it was, and its reason
// is kept for RaiseSnapshotFailure.
void SnapshotToClipboard(bool activeWindowOnly);

// The same from the given sources: the first that offers an image gives it.
// When none does, the reason is kSnapshotNoPortal.
void SnapshotToClipboard(const std::vector<SnapshotSource>& sources, bool activeWindowOnly);

// Raises, once, the reason the last snapshot failed, if it did; the capture
// that follows the snapshot calls it before it looks at the clipboard.
void RaiseSnapshotFailure();
