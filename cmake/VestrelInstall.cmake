# Installs the tool, its man page and the CMake package that lets other
# projects call find_package(Vestrel CONFIG):
#
#   bin/vestrel
#   bin/vestrel-meson (the Meson integration's helper)
#   share/man/man1/vestrel.1, vestrel-meson.1
#   lib/cmake/Vestrel/VestrelConfig.cmake, VestrelConfigVersion.cmake,
#                     VestrelTargets.cmake, VestrelIdentityHeader.cmake and
#                     the files it includes (VestrelHostTool.cmake,
#                     VestrelStampAtLink.cmake, VestrelStampEveryBuild.cmake),
#                     vestrel-stamp.sh, vestrel-record-compile.sh

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The package holds no libraries, only CMake scripts, so it goes to lib/cmake
# whatever the platform's library directory is called.
set(VESTREL_INSTALL_CMAKEDIR "lib/cmake/Vestrel" CACHE STRING
  "Where the Vestrel CMake package is installed, relative to the prefix")

install(TARGETS vestrel EXPORT VestrelTargets RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${PROJECT_SOURCE_DIR}/doc/vestrel.1" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

install(EXPORT VestrelTargets NAMESPACE Vestrel:: DESTINATION "${VESTREL_INSTALL_CMAKEDIR}")
configure_package_config_file(
  "${PROJECT_SOURCE_DIR}/cmake/VestrelConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/package/VestrelConfig.cmake"
  INSTALL_DESTINATION "${VESTREL_INSTALL_CMAKEDIR}")
# The package is a tool, not a library: a 32-bit build runs as well for a
# 64-bit project, so the version file does not check the pointer size.
write_basic_package_version_file("${PROJECT_BINARY_DIR}/package/VestrelConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES
  "${PROJECT_BINARY_DIR}/package/VestrelConfig.cmake"
  "${PROJECT_BINARY_DIR}/package/VestrelConfigVersion.cmake"
  "${PROJECT_SOURCE_DIR}/cmake/VestrelIdentityHeader.cmake"
  "${PROJECT_SOURCE_DIR}/cmake/VestrelHostTool.cmake"
  "${PROJECT_SOURCE_DIR}/cmake/VestrelStampAtLink.cmake"
  "${PROJECT_SOURCE_DIR}/cmake/VestrelStampEveryBuild.cmake"
  DESTINATION "${VESTREL_INSTALL_CMAKEDIR}")
# Scripts with a #! line are installed executable, though the function runs
# them through sh.
install(PROGRAMS
  "${PROJECT_SOURCE_DIR}/cmake/vestrel-stamp.sh"
  "${PROJECT_SOURCE_DIR}/cmake/vestrel-record-compile.sh"
  DESTINATION "${VESTREL_INSTALL_CMAKEDIR}")
# The Meson integration's helper: run by meson.build at configure time and,
# through links it makes in the build directory, as the stamped target's
# linker.
install(PROGRAMS "${PROJECT_SOURCE_DIR}/meson/vestrel-meson" DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${PROJECT_SOURCE_DIR}/doc/vestrel-meson.1" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
