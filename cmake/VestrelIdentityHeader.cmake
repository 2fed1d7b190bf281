# vestrel_identity_header(<target> [HEADER <path>])
#
# Stamps <target> with a build identity header that Vestrel rewrites on every
# build of <target>:
#
#   - an always-run custom target runs Vestrel::vestrel on <path> before
#     <target> is compiled (the header is declared as its byproduct, so Ninja
#     and Make both know where it comes from);
#   - the directory of <path> is added to <target>'s private include path, so
#     its sources write #include "build_identity.h" (or whatever file name
#     <path> has).
#
# <path> defaults to ${CMAKE_CURRENT_BINARY_DIR}/<target>_identity/build_identity.h;
# a relative <path> is taken from ${CMAKE_CURRENT_BINARY_DIR}. Several targets
# may share one header: it is then written once per build.
#
# Only the sources that include the header are recompiled on each build (and
# <target> relinked); everything else is left alone.

include_guard(GLOBAL)

function(vestrel_identity_header target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "HEADER" "")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vestrel_identity_header: unexpected arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if("HEADER" IN_LIST arg_KEYWORDS_MISSING_VALUES)
    message(FATAL_ERROR "vestrel_identity_header: HEADER needs a path")
  endif()
  if(NOT TARGET "${target}")
    message(FATAL_ERROR "vestrel_identity_header: no target named \"${target}\"")
  endif()
  get_target_property(type "${target}" TYPE)
  get_target_property(imported "${target}" IMPORTED)
  if(imported OR NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
    message(FATAL_ERROR "vestrel_identity_header: \"${target}\" does not compile sources of its own")
  endif()
  if(NOT TARGET Vestrel::vestrel)
    message(FATAL_ERROR "vestrel_identity_header: the Vestrel::vestrel target is missing "
                        "(use find_package(Vestrel), add_subdirectory or FetchContent first)")
  endif()

  if(arg_HEADER)
    get_filename_component(header "${arg_HEADER}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  else()
    set(header "${CMAKE_CURRENT_BINARY_DIR}/${target}_identity/build_identity.h")
  endif()
  get_filename_component(header_dir "${header}" DIRECTORY)
  get_filename_component(header_name "${header}" NAME)

  # One stamping target per header file: two rules producing the same file
  # would be rejected by Ninja, and would race under a parallel Make.
  string(MD5 key "${header}")
  get_property(stamp GLOBAL PROPERTY "_vestrel_stamp_${key}")
  if(NOT stamp)
    set(stamp "${target}_vestrel_identity")
    if(TARGET "${stamp}")
      message(FATAL_ERROR "vestrel_identity_header: \"${target}\" already has an identity header")
    endif()
    file(MAKE_DIRECTORY "${header_dir}")
    # Run in the header's directory and pass the bare file name: the header's
    # first comment then names the file, not the build directory.
    add_custom_target("${stamp}"
      COMMAND Vestrel::vestrel "${header_name}"
      BYPRODUCTS "${header}"
      WORKING_DIRECTORY "${header_dir}"
      COMMENT "Stamping build identity into ${header}"
      VERBATIM)
    set_property(GLOBAL PROPERTY "_vestrel_stamp_${key}" "${stamp}")
  endif()

  add_dependencies("${target}" "${stamp}")
  target_include_directories("${target}" PRIVATE "${header_dir}")
endfunction()
