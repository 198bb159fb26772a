#pragma once
// The screen of a KDE Plasma session through KWin's own screenshot interface
// (org.kde.KWin.ScreenShot2 on the session bus): raw pixels over a pipe, at
// the compositor's speed. KWin answers a program whose desktop file declares
// X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2, found by its
// Exec line naming the program's executable.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/core/graphics.h"
#include "platform/core/pagebuffer.h"

namespace kwin {

// The whole workspace, or with activeWindowOnly the active window with its
// frame (the workspace when no window is active), without the pointer, as a
// 32-bit bitmap. Nothing (nullopt) when KWin does not offer it to this
// program: no KWin on the bus, or KWin does not authorise the program. An
// image larger than four times screenPixels is refused. Raises Exception
// with a one-sentence reason (snapshotreasons.h) when KWin does not answer
// in time or its answer cannot be used (a size, format or stride out of
// place, fewer or more bytes than it announced).
std::optional<TBitmap> GrabScreen(bool activeWindowOnly, std::uint64_t screenPixels);

// What KWin's answer says of the pixels it writes.
struct RawImage {
  std::uint32_t width = 0, height = 0;
  std::uint32_t stride = 0;  // bytes from one row to the next
  std::uint32_t format = 0;  // a QImage format
};

// The bytes read from the pipe as a 32-bit bitmap, taking them over where
// they are laid out as one (blue, green, red, alpha, rows of 4 x width).
// Raises Exception(kSnapshotUnreadable), and takes nothing, unless the size
// is at most 16384 on each side, the format has whole-byte pixels without a
// colour table, the stride holds a row and is a multiple of 4, and exactly
// stride x height bytes came, at most limit.
TBitmap DecodeRawImage(const RawImage& raw, std::shared_ptr<PageBuffer> pixels, std::size_t bytes,
                       std::size_t limit);

}  // namespace kwin
