#pragma once
// The screen, or the active window, through ext-image-copy-capture-v1 with
// the sources of ext-image-capture-source-v1, on the connection of
// snapshot.cpp. Built where the protocol files are found (wayland-protocols
// 1.37 and later); elsewhere extnone.cpp stands in and nothing is offered.
//
// Every snapshot opens a capture session per output (or for the window)
// and copies one frame: a session's first frame comes at once, later ones
// may wait for the screen to change.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "wire.h"

struct wl_registry;

namespace wlr {

class ExtCapture {
 public:
  ExtCapture();
  ~ExtCapture();
  ExtCapture(const ExtCapture&) = delete;
  ExtCapture& operator=(const ExtCapture&) = delete;

  // Binds the registry's global when it is one of the protocols used here.
  void Bind(wl_registry* registry, std::uint32_t name, std::string_view interface,
            std::uint32_t version);

  // True when outputs can be copied.
  bool OffersOutputs() const;

  // The active window when activeWindowOnly and the compositor can tell
  // which window it is and copy it, else every output at its place (the
  // outputs' transforms and scales already checked). Nothing when the
  // compositor stops a session before its first frame or copies a frame in
  // a transform the bitmap cannot undo. Raises as wlr::GrabScreen.
  std::optional<TBitmap> Grab(Wire& wire, const Outputs& outputs, bool activeWindowOnly,
                              std::uint64_t screenPixels);

  // Drops the window's buffers that no bitmap holds.
  void ReleaseSpare();

  // Destroys every object of the connection, which is about to close.
  void Close();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace wlr
