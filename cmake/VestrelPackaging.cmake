# CPack: a .deb and a .tar.gz of what cmake/VestrelInstall.cmake installs.
#   cmake --build <dir> && cpack --config <dir>/CPackConfig.cmake -G "DEB;TGZ"

set(CPACK_PACKAGE_NAME "vestrel")
set(CPACK_PACKAGE_VENDOR "Vestrel developers")
set(CPACK_PACKAGE_CONTACT "Vestrel developers <vestrel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Build identity header generator")
set(CPACK_PACKAGE_DESCRIPTION
  "Vestrel (re)writes a small C header holding a random GUID, the time of the run and the login name, so that every build is stamped with its own identity. Includes a CMake package (find_package(Vestrel)) with the vestrel_identity_header() function.")
set(CPACK_PACKAGE_FILE_NAME "vestrel-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_GENERATOR "TGZ")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "devel")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# dpkg-shlibdeps (from dpkg-dev) works out the C library version needed.
find_program(VESTREL_DPKG_SHLIBDEPS dpkg-shlibdeps)
mark_as_advanced(VESTREL_DPKG_SHLIBDEPS)
if(VESTREL_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
endif()

# "cpack --config CPackSourceConfig.cmake": the tracked sources only.
set(CPACK_SOURCE_GENERATOR "TGZ")
set(CPACK_SOURCE_IGNORE_FILES "/\\.git" "/build/")

include(CPack)
