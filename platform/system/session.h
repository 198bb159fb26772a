#pragma once
// The desktop session the program runs in. Its windows are X11 windows in
// every session (on XWayland in a Wayland one), since windows are found and
// messaged through X11; what the session decides is where the screen image
// comes from.

// True in a Wayland session: WAYLAND_DISPLAY is set, or XDG_SESSION_TYPE is
// "wayland". Read from the environment once, at the first call.
bool WaylandSession();

// True in a KDE Plasma session: XDG_CURRENT_DESKTOP names KDE (it may name
// several desktops, separated by ":"). Read once, at the first call.
bool KdePlasmaSession();

// In a Wayland session, makes Qt use its X11 platform (XWayland) unless the
// user has chosen one with QT_QPA_PLATFORM, and without XInput 2 for its
// own windows unless QT_XCB_NO_XI2 is set; nothing changes in an X11
// session. Call before the application object exists.
void PreferX11Platform();
