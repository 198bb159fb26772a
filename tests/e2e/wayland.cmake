# The program in a real Wayland session (headless sway, XWayland, PipeWire,
# the desktop's screenshot portal).
snaprook_e2e(wayland test_wayland.py)
