# The suite on Debian 13 (GNOME 48, KWin 6, Qt 6.8, GCC 14), inside a root
# beside the host that scripts/debian-root makes on first use and keeps in
# /var/cache/snaprook. Label debian13.
#
# SNAPROOK_DEBIAN13 chooses how much runs there:
#   host  the host's build runs in the root (Qt 6 keeps binary
#         compatibility): its unit tests against the root's libraries, the
#         JPEG checks against the root's cjpeg, and the desktop sessions;
#   own   the project is also built in the root with the root's compiler and
#         Qt, warnings as errors (debian13_build, into <build>/debian13), its
#         unit tests run there, and the checks and sessions use that build;
#   OFF   none of it.
#
# Each session test runs in a network namespace of its own (so XWayland's
# abstract sockets clash with nothing on the machine) and a mount namespace
# with its own /tmp. Add one with snaprook_debian13_e2e(<name> <script.py>):
# a script of this folder, run by the root's python3 as the host's e2e
# scripts run (wayland.py's sessions find the root's desktops).
set(SNAPROOK_DEBIAN13 own CACHE STRING
    "Debian 13 root tests: OFF, host (the host's build in the root) or own (the root builds it)")
set_property(CACHE SNAPROOK_DEBIAN13 PROPERTY STRINGS OFF host own)

# SNAPROOK_DEBIAN_TESTING=ON points the same tests at a root of Debian
# testing instead (scripts/test --testing), named and labelled
# debiantesting: testing moves daily, so CI does not run it.
option(SNAPROOK_DEBIAN_TESTING "Run the Debian root tests in a root of Debian testing" OFF)
if(SNAPROOK_DEBIAN_TESTING)
  set(debian_root ${PROJECT_SOURCE_DIR}/scripts/debian-root --testing)
  set(debian debiantesting)
else()
  set(debian_root ${PROJECT_SOURCE_DIR}/scripts/debian-root)
  set(debian debian13)
endif()
set(debian13_enabled FALSE)
if(SNAPROOK_DEBIAN13 STREQUAL "host" OR SNAPROOK_DEBIAN13 STREQUAL "own")
  if(SNAPROOK_SANITIZE)
    # The root has no sanitizer runtime of the host's compiler.
    message(STATUS "Debian 13 root tests: not in a sanitizer build")
  else()
    set(debian13_enabled TRUE)
  endif()
elseif(SNAPROOK_DEBIAN13)
  message(FATAL_ERROR "SNAPROOK_DEBIAN13 is OFF, host or own, not ${SNAPROOK_DEBIAN13}")
endif()

if(SNAPROOK_DEBIAN13 STREQUAL "own")
  set(debian13_build_dir ${PROJECT_BINARY_DIR}/${debian})
else()
  set(debian13_build_dir ${PROJECT_BINARY_DIR})
endif()

# Every test in the root runs alone: the build uses every core, the
# sessions want an unloaded machine, and the host's build tree is shared.
function(snaprook_debian13_test name labels)
  add_test(NAME ${debian}_${name} COMMAND ${debian_root} run ${ARGN})
  set_tests_properties(${debian}_${name} PROPERTIES LABELS "${debian};${labels}" RUN_SERIAL TRUE
                       TIMEOUT 900)
  if(SNAPROOK_DEBIAN13 STREQUAL "own")
    set_tests_properties(${debian}_${name} PROPERTIES FIXTURES_REQUIRED ${debian}_own_build)
  endif()
endfunction()

function(snaprook_debian13_e2e name script)
  set_property(GLOBAL APPEND PROPERTY SNAPROOK_E2E_SCRIPTS ${script})
  if(NOT debian13_enabled)
    return()
  endif()
  snaprook_debian13_test(${name} e2e
    --private-net --bind ${PROJECT_BINARY_DIR} --
    E2E_BUILD_DIR=${debian13_build_dir} GRABSTOW=${debian13_build_dir}/app/grabstow
    python3 ${CMAKE_CURRENT_SOURCE_DIR}/${script})
endfunction()

if(debian13_enabled AND SNAPROOK_DEBIAN13 STREQUAL "own")
  # The root's compiler and Qt, warnings as errors, then every test of that
  # build but the sessions (which the tests below run).
  add_test(NAME ${debian}_build
           COMMAND ${debian_root} run --bind ${PROJECT_BINARY_DIR} -- sh -c
                   "scripts/build \"$0\" -DSNAPROOK_WERROR=ON -DSNAPROOK_DEBIAN13=OFF && ctest --test-dir \"$0\" --output-on-failure -LE e2e -j \"$(nproc)\""
                   ${debian13_build_dir})
  set_tests_properties(${debian}_build PROPERTIES LABELS ${debian} RUN_SERIAL TRUE TIMEOUT 3600
                       FIXTURES_SETUP ${debian}_own_build)
elseif(debian13_enabled)
  # The host's unit tests against the root's libraries (the tree checks
  # name the host's clang-format, and the e2e tests run below).
  snaprook_debian13_test(unit "" --bind ${PROJECT_BINARY_DIR} --
    ctest --test-dir ${PROJECT_BINARY_DIR} --output-on-failure -LE "e2e|tree|${debian}")
endif()

if(debian13_enabled)
  # The JPEG files byte for byte as the root's cjpeg writes them, and its
  # djpeg's pixels from them, with the root's libjpeg-turbo underneath.
  snaprook_debian13_test(jpeg "" --bind ${PROJECT_BINARY_DIR} -- sh -c
    "cjpeg -version </dev/null 2>&1 | head -1 && \"$0\"/tests/jpgimg/jpgimg_tests --gtest_filter='*Cjpeg*' && \"$0\"/tests/tools/jpgimg_tool_tests --gtest_filter='*JpgimgSave*:*JpgimgLoad*'"
    ${debian13_build_dir})
endif()

# GNOME (48 on Debian 13): the shared desktop cases, as on Debian 12
snaprook_debian13_e2e(gnome test_gnome.py)
# KWin 6: the keys' routes and the refusal a capture gets without OpenGL.
snaprook_debian13_e2e(kwin test_kwin6.py)
# sway (1.10; 1.12 in testing, which copies through the ext image copy
# protocol): the screen and the active window straight from the
# compositor, and the portal.
snaprook_debian13_e2e(sway test_wayland.py)
