# Installs the tool, its man page and the CMake package that lets other
# projects call find_package(Vestrel CONFIG):
#
#   bin/vestrel
#   bin/vestrel-link (the link-time stamp of the CMake and Meson integrations)
#   bin/vestrel-id (the lookup: which build made this file?)
#   share/man/man1/vestrel.1, vestrel-link.1, vestrel-id.1
#   share/doc/vestrel/README.md, doc/*.md and examples/ (the Meson snippet in
#                     examples/meson/meson.build), as the README links them
#   share/bash-completion/completions/vestrel, vestrel-link, vestrel-id
#   lib/cmake/Vestrel/VestrelConfig.cmake, VestrelConfigVersion.cmake,
#                     VestrelTargets.cmake, VestrelIdentityHeader.cmake and
#                     the files it includes (VestrelHostTool.cmake,
#                     VestrelStampAtLink.cmake, VestrelStampEveryBuild.cmake)

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The package holds no libraries, only CMake scripts, so it goes to lib/cmake
# whatever the platform's library directory is called.
set(VESTREL_INSTALL_CMAKEDIR "lib/cmake/Vestrel" CACHE STRING
  "Where the Vestrel CMake package is installed, relative to the prefix")

install(TARGETS vestrel EXPORT VestrelTargets RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
if(TARGET vestrel-link)
  install(TARGETS vestrel-link EXPORT VestrelTargets RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
endif()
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
install(FILES "${PROJECT_SOURCE_DIR}/doc/vestrel-link.1" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
if(TARGET vestrel-id)
  install(TARGETS vestrel-id EXPORT VestrelTargets RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  install(FILES "${PROJECT_SOURCE_DIR}/doc/vestrel-id.1" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endif()

# What the README points to, laid out as in the source tree so its links
# hold; the package's name, not the project's, as Debian keeps it.
set(VESTREL_INSTALL_DOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/vestrel" CACHE STRING
  "Where the README, its pages and the examples are installed, relative to the prefix")
file(GLOB vestrel_doc_pages CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/doc/*.md")
install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION "${VESTREL_INSTALL_DOCDIR}")
if(vestrel_doc_pages)
  install(FILES ${vestrel_doc_pages} DESTINATION "${VESTREL_INSTALL_DOCDIR}/doc")
endif()
install(DIRECTORY "${PROJECT_SOURCE_DIR}/examples" DESTINATION "${VESTREL_INSTALL_DOCDIR}")
set(vestrel_completions vestrel)
foreach(program vestrel-link vestrel-id)
  if(TARGET ${program})
    list(APPEND vestrel_completions ${program})
  endif()
endforeach()
list(TRANSFORM vestrel_completions PREPEND "${PROJECT_SOURCE_DIR}/packaging/bash-completion/")
install(FILES ${vestrel_completions} DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions")
