# The program in a real GNOME session (headless GNOME Shell, XWayland,
# gsd-media-keys for the custom key bindings, the GNOME screenshot portal).
# Keys reach mutter through its RemoteDesktop interface, typed by a small
# client of our own.
add_executable(mutter_keys mutter_keys.cpp)
target_link_libraries(mutter_keys PRIVATE Qt6::DBus)
snaprook_settings(mutter_keys)

snaprook_e2e(gnome test_gnome.py)
