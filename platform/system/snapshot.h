#pragma once
// The Print Screen snapshot, put on the clipboard: what the system does when
// Print Screen goes down. Where the image comes from is the session's: the X
// server's root window in an X11 session; in a Wayland session KWin's own
// screenshot interface where it is offered, otherwise the desktop's
// screenshot portal.

// Puts the whole screen, or with activeWindowOnly the active window, on the
// clipboard. In a Wayland session the portal gives the whole screen in either
// case (it cannot name the active window without asking the user); KWin's
// own interface, where KWin authorises the program, gives the window. A
// snapshot that cannot be made (the X server gives no image, memory runs
// short, the portal refuses) leaves the clipboard as it was, and its reason
// is kept for RaiseSnapshotFailure.
void SnapshotToClipboard(bool activeWindowOnly);

// Raises, once, the reason the last snapshot failed, if it did; the capture
// that follows the snapshot calls it before it looks at the clipboard.
void RaiseSnapshotFailure();
