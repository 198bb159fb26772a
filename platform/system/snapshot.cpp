#include "snapshot.h"

#include <QGuiApplication>
#include <QScreen>
#include <string>

#include "clipboard.h"
#include "kwin/snapshot.h"
#include "platform/core/exceptions.h"
#include "portal/snapshot.h"
#include "session.h"
#include "snapshotreasons.h"
#include "wlr/snapshot.h"
#include "x11/snapshot.h"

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

TBitmap FirstOffered(const std::vector<SnapshotSource>& sources, bool activeWindowOnly) {
  const std::uint64_t pixels = ScreenPixels();
  for (const SnapshotSource source : sources)
    if (std::optional<TBitmap> image = source(activeWindowOnly, pixels)) return std::move(*image);
  throw Exception(kSnapshotNoPortal);
}

}  // namespace

std::vector<SnapshotSource> SessionSnapshotSources() {
  if (!WaylandSession()) return {x11::GrabScreen};
  std::vector<SnapshotSource> sources;
  if (KdePlasmaSession()) sources.push_back(kwin::GrabScreen);
  sources.push_back(wlr::GrabScreen);
  sources.push_back(portal::GrabScreen);
  return sources;
}

void SnapshotToClipboard(bool activeWindowOnly) {
  SnapshotToClipboard(SessionSnapshotSources(), activeWindowOnly);
}

void SnapshotToClipboard(const std::vector<SnapshotSource>& sources, bool activeWindowOnly) {
  // Runs inside the key source's event handling, where no exception may
  // pass: the reason waits for the capture that follows.
  Failure().clear();
  try {
    SetClipboardBitmapSoon(FirstOffered(sources, activeWindowOnly));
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
