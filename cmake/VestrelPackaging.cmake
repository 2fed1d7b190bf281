# CPack: a .deb and a .tar.gz of what cmake/VestrelInstall.cmake installs.
#   cmake --build <dir> && cpack --config <dir>/CPackConfig.cmake -G "DEB;TGZ"

# Every CPACK_ value reaches CPack as written here (backslashes, quotes).
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME "vestrel")
set(CPACK_PACKAGE_VENDOR "Vestrel developers")
# Whoever builds and hands out the package is its maintainer, and says so
# here. The default is no one's: ".invalid" is the top-level domain reserved
# for addresses that cannot exist (RFC 2606).
set(vestrel_no_maintainer "Vestrel maintainer not set <maintainer-not-set@vestrel.invalid>")
set(VESTREL_PACKAGE_MAINTAINER "${vestrel_no_maintainer}" CACHE STRING
  "Maintainer of the .deb, \"Name <address>\": whoever builds and distributes it")
set(CPACK_PACKAGE_CONTACT "${VESTREL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VESTREL_PACKAGE_MAINTAINER}")
set(CPACK_VESTREL_NO_MAINTAINER "${vestrel_no_maintainer}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Build identity header generator")
# Lines of at most 80 columns, as Debian's tools show them.
set(CPACK_PACKAGE_DESCRIPTION [[
Vestrel (re)writes a small C header holding a random GUID, the time of the
run and the login name, so that every build is stamped with its own identity.
Includes a CMake package, find_package(Vestrel), with the
vestrel_identity_header() function, and vestrel-id, which tells which
build made a stamped program, library, archive or core dump.]])
set(CPACK_PACKAGE_FILE_NAME "vestrel-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_GENERATOR "TGZ")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The man pages compressed, the copyright file and the changelog: see the
# script. The man pages are in the package under the install layout's names.
set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/VestrelDebianTree.cmake")
find_program(VESTREL_GZIP gzip)
mark_as_advanced(VESTREL_GZIP)
set(CPACK_VESTREL_GZIP "${VESTREL_GZIP}")
set(CPACK_VESTREL_MAN_PAGES "${CMAKE_INSTALL_MANDIR}/man1/vestrel.1" "${CMAKE_INSTALL_MANDIR}/man1/vestrel-link.1")
if(TARGET vestrel-id)
  list(APPEND CPACK_VESTREL_MAN_PAGES "${CMAKE_INSTALL_MANDIR}/man1/vestrel-id.1")
endif()
set(CPACK_VESTREL_COPYRIGHT "${PROJECT_SOURCE_DIR}/packaging/copyright")
set(CPACK_VESTREL_CHANGELOG "${PROJECT_SOURCE_DIR}/CHANGELOG.md")
set(CPACK_DEBIAN_PACKAGE_SECTION "devel")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# dpkg-shlibdeps (from dpkg-dev) works out the C library version needed.
find_program(VESTREL_DPKG_SHLIBDEPS dpkg-shlibdeps)
mark_as_advanced(VESTREL_DPKG_SHLIBDEPS)
# The programs need the C library, and vestrel-id libcurl when built with
# it: dpkg-shlibdeps says which versions.
if(VESTREL_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
endif()

# "cpack --config CPackSourceConfig.cmake": the tracked sources only.
set(CPACK_SOURCE_GENERATOR "TGZ")
set(CPACK_SOURCE_IGNORE_FILES "/\\.git" "/build/")

include(CPack)
