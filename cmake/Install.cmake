# Installation and the Debian package.
#
# The command grabstow goes to bin; the resident program grabstow-resident,
# its three shared libraries and its print module go to a private directory,
# where the command finds the program, and the program its libraries through
# a relative RPATH, so the installed tree can be moved (or unpacked into any
# root) and still runs. Everything is installed as the component "grabstow",
# which is all the package holds.
include_guard(GLOBAL)

set(SNAPROOK_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/grabstow)
set(SNAPROOK_DATADIR ${CMAKE_INSTALL_DATADIR}/grabstow)
set(SNAPROOK_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/grabstow)
set(SNAPROOK_MAINTAINER "Snaprook maintainers <maintainers@snaprook.example.org>"
    CACHE STRING "Maintainer field of the Debian package")

file(RELATIVE_PATH snaprook_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_LIBDIR}/grabstow)

set(snaprook_so_permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
foreach(lib snaprook_core snaprook_system hotlatch snaprook_print)
  # The libraries find each other beside themselves.
  set_target_properties(${lib} PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${lib}
          LIBRARY DESTINATION ${SNAPROOK_PRIVATE_LIBDIR}
                  PERMISSIONS ${snaprook_so_permissions}
                  COMPONENT grabstow
                  NAMELINK_SKIP)
endforeach()

set_target_properties(grabstow PROPERTIES INSTALL_RPATH "$ORIGIN/${snaprook_bin_to_lib}")
install(TARGETS grabstow RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT grabstow)
set_target_properties(grabstow-resident PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS grabstow-resident RUNTIME DESTINATION ${SNAPROOK_PRIVATE_LIBDIR}
        COMPONENT grabstow)

# The prepared language file; the first run copies it into the Windows
# directory (the program looks for it in share/grabstow of the installation).
install(FILES ${PROJECT_SOURCE_DIR}/app/Grabstow.ini
        DESTINATION ${SNAPROOK_DATADIR} COMPONENT grabstow)

# Icon in the hicolor theme: the program's own bitmaps, a 256 px rendering and
# the scalable drawing.
foreach(icon app/icons/grabstow-16.png app/icons/grabstow-32.png app/icons/grabstow-48.png
             packaging/icons/grabstow-256.png)
  string(REGEX MATCH "[0-9]+" size ${icon})
  install(FILES ${PROJECT_SOURCE_DIR}/${icon} RENAME grabstow.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          COMPONENT grabstow)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/icons/grabstow.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT grabstow)

# Menu entry, named after the program's app id as AppStream expects (a
# desktop that binds the GlobalShortcuts portal's keys only for a known
# program finds it by that id and its Exec), and the login entry a user
# copies to ~/.config/autostart.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/org.snaprook.grabstow.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT grabstow)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/grabstow-autostart.desktop
        DESTINATION ${SNAPROOK_DATADIR} COMPONENT grabstow)
# The entry by which KWin lets the resident program take the screen through
# its own screenshot interface: KWin finds it by its Exec line, which must
# name the installed executable. Written at install time, so that the path
# is the one of the prefix installed to (cmake --install --prefix, cpack).
install(CODE "
  set(resident \"\${CMAKE_INSTALL_PREFIX}/${SNAPROOK_PRIVATE_LIBDIR}/grabstow-resident\")
  set(entry \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/grabstow-resident.desktop\")
  file(READ \"${PROJECT_SOURCE_DIR}/packaging/grabstow-resident.desktop.in\" text)
  string(REPLACE \"@GRABSTOW_RESIDENT@\" \"\${resident}\" text \"\${text}\")
  message(STATUS \"Installing: \$ENV{DESTDIR}\${entry}\")
  file(WRITE \"\$ENV{DESTDIR}\${entry}\" \"\${text}\")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\$ENV{DESTDIR}\${entry}\")
" COMPONENT grabstow)
# What software centres list: the program's AppStream metadata.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/org.snaprook.grabstow.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT grabstow)

# Man page and changelog compressed the way Debian wants them: gzip -9, no
# name or time stamp in the header, so the bytes depend on the text only.
set(snaprook_gz_dir ${PROJECT_BINARY_DIR}/packaging)
set(snaprook_gz_files)
foreach(pair "grabstow.1;grabstow.1.gz" "changelog;changelog.gz")
  list(GET pair 0 src)
  list(GET pair 1 dst)
  add_custom_command(
    OUTPUT ${snaprook_gz_dir}/${dst}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${snaprook_gz_dir}
    COMMAND sh -c "gzip -9nc < \"$0\" > \"$1\"" ${PROJECT_SOURCE_DIR}/packaging/${src}
            ${snaprook_gz_dir}/${dst}
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/${src}
    VERBATIM)
  list(APPEND snaprook_gz_files ${snaprook_gz_dir}/${dst})
endforeach()
add_custom_target(grabstow_packaging_files ALL DEPENDS ${snaprook_gz_files})

install(FILES ${snaprook_gz_dir}/grabstow.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT grabstow)
install(FILES ${snaprook_gz_dir}/changelog.gz ${PROJECT_SOURCE_DIR}/packaging/copyright
        DESTINATION ${SNAPROOK_DOCDIR} COMPONENT grabstow)

# The Debian package: cpack -G DEB in the build tree.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME grabstow)
set(CPACK_PACKAGE_VENDOR Snaprook)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${SNAPROOK_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "resident screen capture utility for X11 and Wayland desktops")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "GRABSTOW stays in the background with its main window hidden and listens to\n"
    "the keyboard of the whole desktop. Print Screen captures the screen and, as\n"
    "chosen in its control panel, saves it as a BMP or JPEG file with a counted\n"
    "name (Screen00, Screen01, ...), prints it, or shows it in the main window;\n"
    "the capture is also left on the clipboard. Alt+Print Screen copies the active\n"
    "window to the clipboard, Pause opens the control panel (English, Spanish or\n"
    "Russian) and Alt+Pause ends the program.\n"
    "\n"
    "It works in X11 sessions, and in Wayland sessions (GNOME, KDE Plasma, sway)\n"
    "through XWayland, with the screen from the desktop's screenshot portal or\n"
    "KWin, and the keys bound in the desktop to its commands.\n"
    "\n"
    "The package holds the program, its keyboard hook library, a menu entry and\n"
    "an entry to start it at login.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};grabstow;/")
set(CPACK_STRIP_FILES TRUE)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${SNAPROOK_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
# dpkg-shlibdeps works out the libraries' packages; it runs in the staging
# directory, where the private libraries are found by this relative path.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
string(REGEX REPLACE "^/" "" snaprook_staged_libdir
       "${CPACK_PACKAGING_INSTALL_PREFIX}/${SNAPROOK_PRIVATE_LIBDIR}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${snaprook_staged_libdir})
# Qt loads its X11 platform plugin at run time; nothing links it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# The libraries are private: no ldconfig call on install and removal.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebPostBuild.cmake)

include(CPack)
