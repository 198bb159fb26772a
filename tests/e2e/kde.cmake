# The program in a real KDE Plasma session (headless KWin, XWayland, KWin's
# global shortcuts, the KDE screenshot portal). Keys reach KWin through its
# fake-input protocol, typed by a small client of our own.
find_package(PlasmaWaylandProtocols REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(WaylandClient REQUIRED IMPORTED_TARGET wayland-client)
find_program(WAYLAND_SCANNER_EXECUTABLE wayland-scanner REQUIRED)

set(fake_input_xml ${PLASMA_WAYLAND_PROTOCOLS_DIR}/fake-input.xml)
set(fake_input_dir ${CMAKE_CURRENT_BINARY_DIR}/fake-input)
add_custom_command(
  OUTPUT ${fake_input_dir}/fake-input-client-protocol.h ${fake_input_dir}/fake-input-protocol.c
  COMMAND ${CMAKE_COMMAND} -E make_directory ${fake_input_dir}
  COMMAND ${WAYLAND_SCANNER_EXECUTABLE} client-header ${fake_input_xml}
          ${fake_input_dir}/fake-input-client-protocol.h
  COMMAND ${WAYLAND_SCANNER_EXECUTABLE} private-code ${fake_input_xml}
          ${fake_input_dir}/fake-input-protocol.c
  DEPENDS ${fake_input_xml}
  VERBATIM)
add_executable(kwin_keys kwin_keys.c ${fake_input_dir}/fake-input-protocol.c)
target_include_directories(kwin_keys PRIVATE ${fake_input_dir})
target_link_libraries(kwin_keys PRIVATE PkgConfig::WaylandClient)
snaprook_settings(kwin_keys)

snaprook_e2e(kde test_kde.py)
