# Stamping on every build (part of VestrelIdentityHeader.cmake): an always-run
# custom target rewrites the header before <target> is compiled, on every
# build; the header's directory is on <target>'s private include path.
# Targets may share such a header: it is then written once per build, by one
# rule.

# Stamps <target>'s header on every build. <why>, if given, tells why the
# link-time stamp is not used.
function(_vestrel_every_build target why)
  get_target_property(header "${target}" _vestrel_header)
  if(why)
    message(NOTICE "vestrel_identity_header(${target}): stamping on every build: ${why}.")
  endif()
  get_filename_component(header_dir "${header}" DIRECTORY)

  # One stamping target per header file: two rules producing the same file
  # would be rejected by Ninja, and would race under a parallel Make.
  string(MD5 key "${header}")
  get_property(stamp GLOBAL PROPERTY "_vestrel_stamp_${key}")
  if(NOT stamp)
    set(stamp "${target}_vestrel_identity")
    file(MAKE_DIRECTORY "${header_dir}")
    _vestrel_host_tool(tool tool_file link)
    _vestrel_header_name("${header}" name)
    if(link)
      # Quiet unless Vestrel fails.
      set(command "${link}" stamp "${CMAKE_BINARY_DIR}" "${name}" - -- ${tool})
    else()
      set(command ${tool} "${name}")
    endif()
    add_custom_target("${stamp}"
      COMMAND ${command}
      BYPRODUCTS "${header}"
      DEPENDS "${tool_file}"
      WORKING_DIRECTORY "${CMAKE_BINARY_DIR}"
      COMMENT "Stamping build identity into ${header}"
      VERBATIM)
    _vestrel_depend_on_tool("${stamp}")
    set_property(GLOBAL PROPERTY "_vestrel_stamp_${key}" "${stamp}")
  endif()

  add_dependencies("${target}" "${stamp}")
  target_include_directories("${target}" PRIVATE "${header_dir}")
  _vestrel_every_build_mark("${target}" "${stamp}")
endfunction()

# Vestrel's mark in <target> stamped on every build: a source of its own,
# added to <target>, includes vestrel_mark.h, which "vestrel-link mark"
# writes on every build, after <stamp>, from the header just stamped (only
# when it changes). A linked target or static library is then checked for
# it and recorded after its link, as in the link-time mode. Needs
# vestrel-link on this host, a GCC-style C or C++ compiler and CMake 3.20.
function(_vestrel_every_build_mark target stamp)
  _vestrel_host_tool(tool tool_file link)
  if(NOT link)
    # A Vestrel run through the emulator, say: it stamps the header, but
    # only a host vestrel-link writes the mark and the record.
    message(NOTICE "vestrel_identity_header(${target}): no mark and no ledger record for this target: no "
                   "vestrel-link runs on this host (set VESTREL_HOST_EXECUTABLE to a host Vestrel with "
                   "vestrel-link beside it).")
    return()
  endif()
  if(CMAKE_VERSION VERSION_LESS 3.20)
    return()
  endif()
  get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
  set(ext "")
  foreach(language C CXX)
    if(NOT ext AND language IN_LIST languages AND CMAKE_${language}_COMPILER_ID MATCHES "GNU|Clang"
       AND NOT CMAKE_${language}_COMPILER_FRONTEND_VARIANT STREQUAL "MSVC"
       AND NOT CMAKE_${language}_SIMULATE_ID STREQUAL "MSVC")
      if(language STREQUAL "C")
        set(ext c)
      else()
        set(ext cpp)
      endif()
    endif()
  endforeach()
  if(NOT ext)
    return()
  endif()
  get_target_property(header "${target}" _vestrel_header)
  get_target_property(type "${target}" TYPE)
  get_target_property(target_dir "${target}" SOURCE_DIR)
  get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  _vestrel_header_name("${header}" name)
  # Not CMakeFiles/<the custom target>, which names the target's own output.
  set(work "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}_vestrel_mark.dir")
  set(mark_dir "${work}")
  if(multi_config)
    set(mark_dir "${work}/$<CONFIG>")
  endif()
  # Written at configure time, once: the build only changes what it includes.
  set(source "${work}/vestrel_mark.${ext}")
  set(text "/* Vestrel's mark of ${target}: vestrel_mark.h is written on every build. */\n#include \"vestrel_mark.h\"\n")
  set(held "")
  if(EXISTS "${source}")
    file(READ "${source}" held)
  endif()
  if(NOT held STREQUAL text)
    file(WRITE "${source}" "${text}")
  endif()
  add_custom_target("${target}_vestrel_mark"
    COMMAND "${link}" mark "--target=${target}" "--config=$<CONFIG>" "--source-dir=${target_dir}"
      "--generator=${CMAKE_GENERATOR}" "${CMAKE_BINARY_DIR}" "${name}" "${mark_dir}"
    BYPRODUCTS "${mark_dir}/vestrel_mark.h"
    VERBATIM)
  add_dependencies("${target}_vestrel_mark" "${stamp}")
  add_dependencies("${target}" "${target}_vestrel_mark")
  target_sources("${target}" PRIVATE "${source}")
  set_property(SOURCE "${source}" TARGET_DIRECTORY "${target}" APPEND PROPERTY INCLUDE_DIRECTORIES "${mark_dir}")
  set_property(SOURCE "${source}" TARGET_DIRECTORY "${target}" PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
  # Compiled to plain code, not bitcode, so a static library's member holds
  # the mark's bytes.
  set_property(SOURCE "${source}" TARGET_DIRECTORY "${target}" APPEND PROPERTY COMPILE_OPTIONS -fno-lto)
  # A step after the link can be added only where the target was created.
  if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY|STATIC_LIBRARY)$"
     AND target_dir STREQUAL CMAKE_CURRENT_SOURCE_DIR)
    _vestrel_verify_after_link("${target}" "${link}" "${mark_dir}/pending")
  endif()
endfunction()
