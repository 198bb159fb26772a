# Run by cpack once it has built the Debian package (CPACK_POST_BUILD_SCRIPTS).
#
# CPack gives a package postinst and postrm scripts that call ldconfig as soon
# as a library lies anywhere below /usr/lib. This package's libraries lie in
# its private folder, which ldconfig never reads (the programs find them
# through their RUNPATH), so the package is built again without the two
# scripts. It has no other maintainer scripts.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  set(tree ${package}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb --raw-extract ${package} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE ${tree}/DEBIAN/postinst ${tree}/DEBIAN/postrm)
  execute_process(COMMAND dpkg-deb --root-owner-group --build ${tree} ${package}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
