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

bool DetectKde() {
  const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
  if (desktops == nullptr) return false;
  for (const char* p = desktops; *p != '\0';) {
    const char* end = std::strchr(p, ':');
    const std::size_t length = end != nullptr ? static_cast<std::size_t>(end - p) : std::strlen(p);
    if (length == 3 && std::strncmp(p, "KDE", 3) == 0) return true;
    p += length + (end != nullptr ? 1 : 0);
  }
  return false;
}

}  // namespace

bool WaylandSession() {
  static const bool wayland = DetectWayland();
  return wayland;
}

bool KdePlasmaSession() {
  static const bool kde = DetectKde();
  return kde;
}

void PreferX11Platform() {
  if (!WaylandSession()) return;
  // Qt picks its Wayland platform by itself where it is installed; the
  // program's windows would then be invisible to the X11 window lookup.
  if (!Set("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "xcb", 1);
  // Under XWayland the compositor's input devices change as it adds its
  // own (KWin 6 does for a virtual keyboard), and Qt 6.8's X11 platform
  // dies on XInput 2's device change event that follows. Qt's windows
  // need no more than the core protocol's pointer and keys; the keyboard
  // hook reads XInput 2 on a connection of its own, which this leaves alone.
  if (!Set("QT_XCB_NO_XI2")) setenv("QT_XCB_NO_XI2", "1", 1);
}
