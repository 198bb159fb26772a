#pragma once
// The screen of a Wayland session through the desktop's screenshot portal
// (org.freedesktop.portal.Screenshot on the session bus).

#include <cstdint>
#include <optional>

#include "platform/core/graphics.h"

namespace portal {

// Asks the portal for a non-interactive screenshot of a desktop of
// screenPixels pixels (which bounds the file read), waits for its answer and
// loads the PNG it names as a 24-bit bitmap (32-bit when the image has an
// alpha channel); the file goes when it was made for this request
// (LoadScreenshotFile). The whole screen also with activeWindowOnly: the
// portal cannot name the active window without asking the user. The wait
// ends without an answer when the portal leaves the bus or after 30 s.
// Always offered, as the last of the session's sources: raises Exception
// with a one-sentence reason (snapshotreasons.h) when there is no portal, it
// refuses or does not answer, or its image cannot be read.
std::optional<TBitmap> GrabScreen(bool activeWindowOnly, std::uint64_t screenPixels);

}  // namespace portal
