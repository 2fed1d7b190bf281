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
endfunction()
