# The Vestrel that vestrel_identity_header()'s rules run (part of
# VestrelIdentityHeader.cmake), and vestrel-link, the program that stamps
# inside the link. Both run during the build, so they must run on the build
# host; in a cross build, Vestrel::vestrel may have been made for the target
# instead. The first of these is used:
#
#   1. the cache variable VESTREL_HOST_EXECUTABLE, a Vestrel built for the
#      host (in any build), with vestrel-link beside it;
#   2. Vestrel::vestrel, outside a cross build;
#   3. an imported Vestrel::vestrel (a package) that runs here: tried once
#      at configure time, with no argument, when it must print its usage;
#   4. Vestrel::vestrel run through CMAKE_CROSSCOMPILING_EMULATOR (then
#      without vestrel-link: the header is stamped on every build);
#
# and with none, configuring stops with a message naming the fixes.

set(VESTREL_HOST_EXECUTABLE "" CACHE FILEPATH
  "A Vestrel built for the build host, run by vestrel_identity_header()'s rules (needed by cross builds)")

# Sets <cmd_var> to the command that runs Vestrel (a list, which may hold
# generator expressions), <file_var> to the executable's file and
# <link_var> to the host's vestrel-link (empty where none runs here).
function(_vestrel_host_tool cmd_var file_var link_var)
  set(${link_var} "" PARENT_SCOPE)
  if(VESTREL_HOST_EXECUTABLE)
    if(NOT EXISTS "${VESTREL_HOST_EXECUTABLE}")
      message(FATAL_ERROR "vestrel_identity_header: VESTREL_HOST_EXECUTABLE (${VESTREL_HOST_EXECUTABLE}) does not exist")
    endif()
    set(${cmd_var} "${VESTREL_HOST_EXECUTABLE}" PARENT_SCOPE)
    set(${file_var} "${VESTREL_HOST_EXECUTABLE}" PARENT_SCOPE)
    get_filename_component(dir "${VESTREL_HOST_EXECUTABLE}" DIRECTORY)
    if(CMAKE_HOST_UNIX AND EXISTS "${dir}/vestrel-link")
      set(${link_var} "${dir}/vestrel-link" PARENT_SCOPE)
    endif()
    return()
  endif()
  set(${file_var} "$<TARGET_FILE:Vestrel::vestrel>" PARENT_SCOPE)
  set(${cmd_var} "$<TARGET_FILE:Vestrel::vestrel>" PARENT_SCOPE)
  if(TARGET Vestrel::vestrel-link)
    get_target_property(link_imported Vestrel::vestrel-link IMPORTED)
    if(link_imported)
      # A plain path: older CMake takes no generator expression in a launcher.
      get_target_property(link Vestrel::vestrel-link LOCATION)
    else()
      set(link "$<TARGET_FILE:Vestrel::vestrel-link>")
    endif()
  else()
    set(link "")
  endif()
  if(NOT CMAKE_CROSSCOMPILING)
    set(${link_var} "${link}" PARENT_SCOPE)
    return()
  endif()

  get_target_property(imported Vestrel::vestrel IMPORTED)
  if(imported)
    get_target_property(location Vestrel::vestrel LOCATION)
    # Asked once per configure; the answer is the text the tool prints, not
    # its status (a usage run ends with 2).
    get_property(known GLOBAL PROPERTY _vestrel_package_runs SET)
    if(NOT known)
      execute_process(COMMAND "${location}" OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
      set(runs FALSE)
      if(output MATCHES "Vestrel <headerFileName>")
        set(runs TRUE)
      endif()
      set_property(GLOBAL PROPERTY _vestrel_package_runs "${runs}")
    endif()
    get_property(runs GLOBAL PROPERTY _vestrel_package_runs)
    if(runs)
      set(${link_var} "${link}" PARENT_SCOPE)
      return()
    endif()
    set(what "the Vestrel package found (${location}) does not run on this host")
  else()
    set(what "Vestrel, built in this project, is made for ${CMAKE_SYSTEM_NAME} and does not run on this host")
  endif()
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    set(${cmd_var} ${CMAKE_CROSSCOMPILING_EMULATOR} "$<TARGET_FILE:Vestrel::vestrel>" PARENT_SCOPE)
    return()
  endif()
  message(FATAL_ERROR "vestrel_identity_header: this is a cross build, and ${what}. "
                      "Set VESTREL_HOST_EXECUTABLE to a Vestrel built for the host "
                      "(-DVESTREL_HOST_EXECUTABLE=/usr/bin/vestrel), or give the toolchain a "
                      "CMAKE_CROSSCOMPILING_EMULATOR that runs ${CMAKE_SYSTEM_NAME} programs.")
endfunction()
