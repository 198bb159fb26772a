#include "session.h"

#include <cstdlib>
#include <cstring>

namespace {

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

bool DetectWayland() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return Set("WAYLAND_DISPLAY") || (type != nullptr && std::strcmp(type, "wayland") == 0);
}

}  // namespace

bool WaylandSession() {
  static const bool wayland = DetectWayland();
  return wayland;
}

void PreferX11Platform() {
  // Qt picks its Wayland platform by itself where it is installed; the
  // program's windows would then be invisible to the X11 window lookup.
  if (WaylandSession() && !Set("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "xcb", 1);
}
