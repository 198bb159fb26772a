#include "snapshot.h"

#include <QGuiApplication>
#include <QScreen>
#include <cstdint>
#include <optional>
#include <string>

#include "backend.h"
#include "clipboard.h"
#include "kwin/screenshot.h"
#include "platform/core/exceptions.h"
#include "portal/screenshot.h"
#include "session.h"

namespace {

std::string& Failure() {
  static auto* failure = new std::string;  // may be set during exit
  return *failure;
}

// Pixels of the whole desktop, in the program's coordinates and at the
// screens' scale: what bounds the desktop's image.
std::uint64_t ScreenPixels() {
  std::uint64_t pixels = 0;
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr)
    for (const QScreen* screen : QGuiApplication::screens()) {
      const QSize size = screen->geometry().size() * screen->devicePixelRatio();
      pixels +=
          static_cast<std::uint64_t>(size.width()) * static_cast<std::uint64_t>(size.height());
    }
  // Without a screen to go by: the largest image taken from another program.
  return pixels != 0 ? pixels : std::uint64_t{16384} * 16384;
}

// The desktop's image: KWin's own where it offers it to the program,
// otherwise the screenshot portal's.
TBitmap DesktopSnapshot(bool activeWindowOnly) {
  const std::uint64_t pixels = ScreenPixels();
  if (KdePlasmaSession())
    if (std::optional<TBitmap> image = kwin::GrabScreen(activeWindowOnly, pixels)) return *image;
  return portal::GrabScreen(pixels);
}

}  // namespace

void SnapshotToClipboard(bool activeWindowOnly) {
  // Runs inside the key source's event handling, where no exception may
  // pass: the reason waits for the capture that follows.
  Failure().clear();
  try {
    if (WaylandSession())
      SetClipboardBitmap(DesktopSnapshot(activeWindowOnly));
    else
      backend::SnapshotToClipboard(activeWindowOnly);
  } catch (const std::exception& e) {
    Failure() = ExceptionMessage(e);
  }
}

void RaiseSnapshotFailure() {
  if (Failure().empty()) return;
  const std::string reason = std::move(Failure());
  Failure().clear();
  throw Exception(reason);
}
