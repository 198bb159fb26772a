# The Debian package, built with cpack from this tree, unpacked and started.
snaprook_e2e(package test_package.py)
set_property(TEST e2e_package APPEND PROPERTY ENVIRONMENT "CPACK=${CMAKE_CPACK_COMMAND}")
