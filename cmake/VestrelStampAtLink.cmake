# Stamping inside the link (part of VestrelIdentityHeader.cmake), the
# default mode. vestrel-link does the work; this file only wires it in. For
# a target and its identity source (the one source that includes the
# header):
#
#   - the source stays in the target and is compiled there like every other
#     source, with all of the target's flags, but against a fixed
#     placeholder header: its own include directory,
#     CMakeFiles/<target>_vestrel[/<config>]/placeholder, holds one of the
#     header's name, made by a rule of the target (so tools that read the
#     source before the compiler, such as clang-tidy, find it, and a deleted
#     one is made again). Its object so changes only when the source, what
#     it includes or its flags change;
#   - the target's compiler launcher for the source's language becomes
#     "vestrel-link record", which runs the target's own launcher, if any
#     (ccache, distcc), and for the identity source alone records the
#     compile command ("record", beside the placeholder directory; response
#     files are read). The record is added to the dependencies the compiler
#     writes for the source, so deleting it compiles the source again;
#   - a PRE_LINK step, "vestrel-link stamp", stamps the header and compiles
#     the recorded command again, without the launcher, with the header's
#     directory in place of the placeholder's, over the same object, keeping
#     the object's time. It fails the link unless that compile read the
#     fresh header (not a leftover of the same name beside the source). The
#     linker then links a fresh identity, and the next build finds nothing
#     changed;
#   - that compile also force-includes a header vestrel-link writes beside
#     the record, holding the mark: the header's values, the target, the
#     configuration and the source revision, in the program's bytes.
#     "vestrel-link verify" fails the build (and removes the output) unless
#     the output carries the mark of the GUID just stamped, then appends one
#     record to the ledger: $ENV{VESTREL_LEDGER} at build time, else the
#     cache variable VESTREL_LEDGER, else <top of the build tree>/
#     vestrel-ledger. It runs as the link's launcher where the generator
#     allows (single-config Ninja and Makefiles), so nothing the target runs
#     after its link sees a rejected output, else as a POST_BUILD step. The
#     link is told to keep the mark's symbol (-u), which nothing refers to;
#   - Vestrel and vestrel-link are link dependencies (LINK_DEPENDS): a new
#     one relinks.
#
# The target keeps all of its sources, so a one-source program, and a target
# whose linker language comes from the identity source, are linked as
# without Vestrel.
#
# Each target has a header of its own; under a multi-config generator each
# configuration has one too (<dir>/<config>/<name>). Only the identity
# source sees it.

# Stamps <target>'s header inside its link; <source> is its identity source,
# of <language> (C or CXX).
function(_vestrel_at_link target source language)
  get_target_property(header "${target}" _vestrel_header)
  get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  get_filename_component(header_dir "${header}" DIRECTORY)
  get_filename_component(header_name "${header}" NAME)
  set(key "${target}_vestrel")
  set(work "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${key}")
  if(multi_config)
    set(header "${header_dir}/$<CONFIG>/${header_name}")
    set(work "${work}/$<CONFIG>")
  endif()
  _vestrel_host_tool(tool tool_file link)
  _vestrel_header_name("${header}" name)

  # A SOURCE that is not yet one of the target's is compiled with it.
  _vestrel_in_target("${target}" "${source}" listed)
  if(NOT listed)
    target_sources("${target}" PRIVATE "${source}")
  endif()
  add_custom_command(OUTPUT "${work}/placeholder/${header_name}"
    COMMAND "${link}" placeholder "${work}/placeholder/${header_name}"
    VERBATIM)
  target_sources("${target}" PRIVATE "${work}/placeholder/${header_name}")
  set_property(SOURCE "${source}" APPEND PROPERTY INCLUDE_DIRECTORIES "${work}/placeholder")
  # Compiled on its own, so that its compile can be found and replayed.
  set_property(SOURCE "${source}" PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
  get_target_property(launcher "${target}" ${language}_COMPILER_LAUNCHER)
  if(NOT launcher)
    set(launcher "")
  endif()
  set_property(TARGET "${target}" PROPERTY ${language}_COMPILER_LAUNCHER
    "${link}" record "${key}" "${header_name}" ${launcher} --)

  set_property(TARGET "${target}" PROPERTY _vestrel_at_link TRUE)
  _vestrel_depend_on_tool("${target}")
  # The tools are file dependencies too: where a multi-config build lets one
  # configuration's rules use another's tools, the target-level dependency
  # above orders the wrong one.
  set_property(TARGET "${target}" APPEND PROPERTY LINK_DEPENDS "${tool_file}" "${link}")
  add_custom_command(TARGET "${target}" PRE_LINK
    COMMAND "${link}" stamp "--target=${target}" "--config=$<CONFIG>" "--source-dir=${CMAKE_CURRENT_SOURCE_DIR}"
      "--generator=${CMAKE_GENERATOR}" "${CMAKE_BINARY_DIR}" "${name}" "${work}/record" -- ${tool}
    VERBATIM)
  _vestrel_verify_after_link("${target}" "${link}" "${work}/pending")
endfunction()

# Adds the check of <target>'s output for the mark whose pending record is
# <pending>, which records the link, and the link option that keeps the
# mark.
function(_vestrel_verify_after_link target link pending)
  set(ledger "")
  if(VESTREL_LEDGER)
    set(ledger "--ledger=${VESTREL_LEDGER}")
  endif()
  get_target_property(type "${target}" TYPE)
  get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  set(if_pending "")
  if(CMAKE_GENERATOR MATCHES "Ninja|Makefiles" AND NOT multi_config AND NOT type STREQUAL "STATIC_LIBRARY"
     AND CMAKE_VERSION VERSION_GREATER_EQUAL 3.21)
    # The check runs as the link's launcher, inside the link step: a link
    # that fails it leaves nothing for the target's own POST_BUILD commands
    # (objcopy, signing) to derive files from. The launcher takes no
    # generator expression, hence single-config generators only (and CMake
    # 3.21, which has it); the POST_BUILD step below then only covers a
    # launcher replaced later.
    foreach(language C CXX)
      get_target_property(launcher "${target}" ${language}_LINKER_LAUNCHER)
      if(NOT launcher)
        set(launcher "")
      endif()
      set_property(TARGET "${target}" PROPERTY ${language}_LINKER_LAUNCHER
        "${link}" verify ${ledger} "${CMAKE_BINARY_DIR}" "${pending}" -- ${launcher})
    endforeach()
    set(if_pending "--if-pending")
  endif()
  add_custom_command(TARGET "${target}" POST_BUILD
    COMMAND "${link}" verify ${if_pending} ${ledger} "${CMAKE_BINARY_DIR}" "${pending}" "$<TARGET_FILE:${target}>"
    VERBATIM)
  if(NOT type STREQUAL "STATIC_LIBRARY")
    # The link keeps the mark's symbol, which nothing refers to: a PE link,
    # and --gc-sections anywhere, drop its section otherwise. The symbol as
    # vestrel-link names it; 32-bit Windows and Mach-O prefix C names with
    # '_'.
    string(MAKE_C_IDENTIFIER "vestrel_mark_${target}" symbol)
    if(((WIN32 OR CYGWIN) AND CMAKE_SIZEOF_VOID_P EQUAL 4) OR APPLE)
      set(symbol "_${symbol}")
    endif()
    target_link_options("${target}" PRIVATE "LINKER:-u,${symbol}")
  endif()
endfunction()
