# The Vestrel that vestrel_identity_header()'s rules run (part of
# VestrelIdentityHeader.cmake). It runs during the build, so it must run on
# the build host; in a cross build, Vestrel::vestrel may have been made for
# the target instead. The first of these is used:
#
#   1. the cache variable VESTREL_HOST_EXECUTABLE, a Vestrel built for the
#      host (in any build);
#   2. Vestrel::vestrel, outside a cross build;
#   3. an imported Vestrel::vestrel (a package) that runs here: tried once
#      at configure time, with no argument, when it must print its usage;
#   4. Vestrel::vestrel run through CMAKE_CROSSCOMPILING_EMULATOR;
#
# and with none, configuring stops with a message naming the fixes.

set(VESTREL_HOST_EXECUTABLE "" CACHE FILEPATH
  "A Vestrel built for the build host, run by vestrel_identity_header()'s rules (needed by cross builds)")

# Sets <cmd_var> to the command that runs Vestrel (a list, which may hold
# generator expressions) and <file_var> to the executable's file.
function(_vestrel_host_tool cmd_var file_var)
  if(VESTREL_HOST_EXECUTABLE)
    if(NOT EXISTS "${VESTREL_HOST_EXECUTABLE}")
      message(FATAL_ERROR "vestrel_identity_header: VESTREL_HOST_EXECUTABLE (${VESTREL_HOST_EXECUTABLE}) does not exist")
    endif()
    set(${cmd_var} "${VESTREL_HOST_EXECUTABLE}" PARENT_SCOPE)
    set(${file_var} "${VESTREL_HOST_EXECUTABLE}" PARENT_SCOPE)
    return()
  endif()
  set(${file_var} "$<TARGET_FILE:Vestrel::vestrel>" PARENT_SCOPE)
  set(${cmd_var} "$<TARGET_FILE:Vestrel::vestrel>" PARENT_SCOPE)
  if(NOT CMAKE_CROSSCOMPILING)
    return()
  endif()

  get_target_property(imported Vestrel::vestrel IMPORTED)
  if(imported)
    get_target_property(location Vestrel::vestrel LOCATION)
    get_property(runs GLOBAL PROPERTY _vestrel_package_runs)
    if(runs STREQUAL "")
      execute_process(COMMAND "${location}" OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
      set(runs FALSE)
      if(output MATCHES "Vestrel <headerFileName>")
        set(runs TRUE)
      endif()
      set_property(GLOBAL PROPERTY _vestrel_package_runs "${runs}")
    endif()
    if(runs)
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
