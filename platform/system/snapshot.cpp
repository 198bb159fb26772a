#include "snapshot.h"

#include <string>

#include "backend.h"
#include "clipboard.h"
#include "platform/core/exceptions.h"
#include "portal/screenshot.h"
#include "session.h"

namespace {

std::string& Failure() {
  static auto* failure = new std::string;  // may be set during exit
  return *failure;
}

}  // namespace

void SnapshotToClipboard(bool activeWindowOnly) {
  if (!WaylandSession()) {
    backend::SnapshotToClipboard(activeWindowOnly);
    return;
  }
  // Runs inside the key source's event handling, where no exception may
  // pass: the reason waits for the capture that follows.
  Failure().clear();
  try {
    SetClipboardBitmap(portal::GrabScreen());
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
