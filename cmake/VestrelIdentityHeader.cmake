# vestrel_identity_header(<target> [HEADER <path>] [SOURCE <file>] [EVERY_BUILD])
#
# Stamps <target> with a build identity header written by Vestrel.
#
# By default the header is stamped inside <target>'s link: every link of
# <target> (an edited source, a changed library, changed flags, a new
# Vestrel) runs Vestrel, compiles the one source that includes the header
# against it and links that object in, and a build that changes nothing runs
# no step for <target> at all. VestrelStampAtLink.cmake tells how.
#
# That needs the Ninja, Ninja Multi-Config or Unix Makefiles generator on a
# POSIX host, a compiler with a GCC-style command line, CMake 3.19 or newer,
# <target> created in the calling directory and linked (executable, shared or
# module library), and a header that no other target uses. Otherwise, or
# with EVERY_BUILD, the function stamps on every build instead
# (VestrelStampEveryBuild.cmake), and says why unless EVERY_BUILD was asked
# for.
#
# Either way the target carries Vestrel's mark in its bytes (the header's
# values, the target, the configuration, the git revision), checked after
# its link, and each link adds a record to the ledger: $ENV{VESTREL_LEDGER},
# else the cache variable VESTREL_LEDGER, else
# ${CMAKE_BINARY_DIR}/vestrel-ledger.
#
# <path> defaults to ${CMAKE_CURRENT_BINARY_DIR}/<target>_identity/build_identity.h;
# a relative <path> is taken from ${CMAKE_CURRENT_BINARY_DIR}, a relative
# <file> from ${CMAKE_CURRENT_SOURCE_DIR}.
#
# The Vestrel that runs is a host tool. In a cross build it is the one named
# by the cache variable VESTREL_HOST_EXECUTABLE, or Vestrel::vestrel if it
# runs on this host (an installed host package does), or Vestrel::vestrel
# run through CMAKE_CROSSCOMPILING_EMULATOR; with none of these, configuring
# stops (VestrelHostTool.cmake).

include_guard(GLOBAL)
# The functions keep these policies whatever the calling project sets.
cmake_policy(PUSH)
cmake_policy(VERSION 3.10...3.25)

# Where each stamped link adds its record; the environment variable of the
# same name at build time takes precedence. A STRING, not a PATH, so that a
# relative one stays relative (to the top of the build tree).
set(VESTREL_LEDGER "" CACHE STRING
  "Directory of Vestrel's ledger (relative: from the top of the build tree; empty: vestrel-ledger there)")

include("${CMAKE_CURRENT_LIST_DIR}/VestrelHostTool.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/VestrelStampAtLink.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/VestrelStampEveryBuild.cmake")

function(vestrel_identity_header target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "EVERY_BUILD" "HEADER;SOURCE" "")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vestrel_identity_header: unexpected arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  foreach(keyword HEADER SOURCE)
    list(FIND arg_KEYWORDS_MISSING_VALUES ${keyword} missing)
    if(NOT missing EQUAL -1)
      message(FATAL_ERROR "vestrel_identity_header: ${keyword} needs a path")
    endif()
  endforeach()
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
  get_property(done TARGET "${target}" PROPERTY _vestrel_header)
  if(done)
    message(FATAL_ERROR "vestrel_identity_header: \"${target}\" already has an identity header")
  endif()
  # A cross build without a Vestrel that runs here stops now, not at the link.
  _vestrel_host_tool(tool tool_file link)

  if(arg_HEADER)
    get_filename_component(header "${arg_HEADER}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  else()
    set(header "${CMAKE_CURRENT_BINARY_DIR}/${target}_identity/build_identity.h")
  endif()
  set(source "")
  if(arg_SOURCE)
    get_filename_component(source "${arg_SOURCE}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  set_property(TARGET "${target}" PROPERTY _vestrel_header "${header}")
  set_property(TARGET "${target}" PROPERTY _vestrel_source "${source}")
  set_property(TARGET "${target}" PROPERTY _vestrel_every_build "${arg_EVERY_BUILD}")

  # Link-time stamping is set up once the directory is read, when the
  # target's sources, properties and the other users of the header are known.
  if(CMAKE_VERSION VERSION_LESS 3.19)
    _vestrel_every_build("${target}" "CMake ${CMAKE_VERSION} cannot defer the set-up (3.19 or newer needed)")
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY _vestrel_header_users "${header}=${target}")
  get_property(pending DIRECTORY PROPERTY _vestrel_pending)
  if(NOT pending)
    cmake_language(DEFER CALL _vestrel_finish_directory)
  endif()
  set_property(DIRECTORY APPEND PROPERTY _vestrel_pending "${target}")
endfunction()

# Sets up each target of this directory that asked for a header.
function(_vestrel_finish_directory)
  get_property(targets DIRECTORY PROPERTY _vestrel_pending)
  get_property(users GLOBAL PROPERTY _vestrel_header_users)
  foreach(target IN LISTS targets)
    get_target_property(header "${target}" _vestrel_header)
    get_target_property(every_build "${target}" _vestrel_every_build)
    set(sharers "")
    foreach(user IN LISTS users)
      if(user MATCHES "^(.*)=([^=]*)$" AND CMAKE_MATCH_1 STREQUAL header AND NOT CMAKE_MATCH_2 STREQUAL target)
        list(APPEND sharers "${CMAKE_MATCH_2}")
        get_property(at_link TARGET "${CMAKE_MATCH_2}" PROPERTY _vestrel_at_link)
        if(at_link)
          # Set up in a directory read earlier: its link already writes it.
          message(FATAL_ERROR "vestrel_identity_header: ${header} of \"${target}\" is already stamped in the "
                              "link of \"${CMAKE_MATCH_2}\"; give \"${target}\" a HEADER of its own")
        endif()
      endif()
    endforeach()
    if(every_build)
      _vestrel_every_build("${target}" "")
    elseif(sharers)
      _vestrel_every_build("${target}" "it shares ${header} with ${sharers}")
    else()
      _vestrel_why_not_at_link("${target}" why source language fix)
      if(fix)
        # A mistake in the project rather than a limit of this build: the
        # target would quietly run its stamp on every build.
        message(WARNING "vestrel_identity_header(${target}): stamping on every build: ${why}. ${fix}")
        _vestrel_every_build("${target}" "")
      elseif(why)
        _vestrel_every_build("${target}" "${why}")
      else()
        _vestrel_at_link("${target}" "${source}" "${language}")
      endif()
    endif()
  endforeach()
endfunction()

# Sets <why_var> to the reason <target> cannot be stamped at link time (empty
# if it can), <source_var> to its identity source and <language_var> to that
# source's language. Where the reason is the project's mistake, <fix_var>
# tells how to mend it (empty otherwise).
function(_vestrel_why_not_at_link target why_var source_var language_var fix_var)
  # Each target's reason is its own (the caller's variables are visible here).
  set(why "")
  set(${why_var} "" PARENT_SCOPE)
  set(${fix_var} "" PARENT_SCOPE)
  get_target_property(type "${target}" TYPE)
  get_target_property(target_dir "${target}" SOURCE_DIR)
  get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  _vestrel_host_tool(tool tool_file link)
  if(NOT link)
    set(why "no vestrel-link runs on this host (set VESTREL_HOST_EXECUTABLE to a host Vestrel with vestrel-link beside it)")
  elseif(NOT CMAKE_GENERATOR MATCHES "^(Ninja|Ninja Multi-Config|Unix Makefiles)$")
    set(why "the ${CMAKE_GENERATOR} generator cannot run it in the link")
  elseif(link MATCHES "\\$<" AND CMAKE_VERSION VERSION_LESS 3.21)
    set(why "CMake ${CMAKE_VERSION} cannot give a compiler launcher built in this project (3.21 or newer needed)")
  elseif(multi_config AND CMAKE_VERSION VERSION_LESS 3.20)
    set(why "CMake ${CMAKE_VERSION} cannot make a file per configuration (3.20 or newer needed)")
  elseif(NOT type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
    set(why "a ${type} is not linked")
  elseif(NOT target_dir STREQUAL CMAKE_CURRENT_SOURCE_DIR)
    set(why "it was created in another directory (${target_dir})")
  endif()
  if(why)
    set(${why_var} "${why}" PARENT_SCOPE)
    return()
  endif()

  get_target_property(header "${target}" _vestrel_header)
  get_target_property(source "${target}" _vestrel_source)
  get_filename_component(header_name "${header}" NAME)
  # Only the identity source's compile sees the header stamped in the link;
  # any other source that includes it would find no such file.
  _vestrel_find_includers("${target}" "${header_name}" includers searched)
  if(source)
    list(REMOVE_ITEM includers "${source}")
    set(includers "${source}" ${includers})
  endif()
  list(LENGTH includers count)
  if(count EQUAL 0 AND NOT source)
    _vestrel_shown_paths("${target}" "${searched}" searched)
    if(NOT searched)
      set(searched "none")
    endif()
    set(${why_var} "no source of it includes \"${header_name}\" (C and C++ sources: ${searched})" PARENT_SCOPE)
    string(CONCAT fix "Add #include \"${header_name}\" to the one source that reads the identity, or name that "
                      "source with vestrel_identity_header(${target} SOURCE <file>).")
    set(${fix_var} "${fix}" PARENT_SCOPE)
    return()
  elseif(count GREATER 1)
    _vestrel_shown_paths("${target}" "${includers}" shown)
    set(${why_var} "several of its sources include \"${header_name}\": ${shown}" PARENT_SCOPE)
    string(CONCAT fix "Only one source may include the header, as only its compile sees the header stamped in "
                      "the link: keep the #include in one of them and have the others ask it for the values.")
    set(${fix_var} "${fix}" PARENT_SCOPE)
    return()
  endif()
  list(GET includers 0 source)
  get_source_file_property(language "${source}" LANGUAGE)
  if(NOT language)
    get_filename_component(ext "${source}" EXT)
    string(SUBSTRING "${ext}" 1 -1 ext)
    foreach(candidate C CXX)
      list(FIND CMAKE_${candidate}_SOURCE_FILE_EXTENSIONS "${ext}" found)
      if(NOT found EQUAL -1)
        set(language ${candidate})
      endif()
    endforeach()
  endif()
  if(NOT language MATCHES "^(C|CXX)$")
    set(why "${source} is not a C or C++ source")
  elseif(MSVC OR CMAKE_${language}_COMPILER_FRONTEND_VARIANT STREQUAL "MSVC"
         OR CMAKE_${language}_SIMULATE_ID STREQUAL "MSVC")
    set(why "the compiler's command line is not GCC-style")
  endif()
  if(NOT why)
    # The source's own properties set it up, so no other target may compile it.
    get_property(others DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
    foreach(other IN LISTS others)
      if(NOT other STREQUAL target)
        _vestrel_in_target("${other}" "${source}" listed)
        if(listed)
          set(why "${source} is also compiled by \"${other}\"")
          break()
        endif()
      endif()
    endforeach()
  endif()
  get_filename_component(source_dir "${source}" DIRECTORY)
  get_filename_component(header_dir "${header}" DIRECTORY)
  if(source_dir STREQUAL header_dir)
    set(why "the header is beside ${source}, where every compile of it would find it")
  elseif(NOT why AND EXISTS "${source_dir}/${header_name}")
    # #include "..." looks beside the source first: the program would carry
    # that file's identity, not the one stamped in its link.
    message(FATAL_ERROR "vestrel_identity_header(${target}): ${source_dir}/${header_name} is beside the "
                        "identity source ${source}, and its compile would read it instead of the header "
                        "stamped in the link. Remove it (a leftover of an earlier build or of a run by hand?).")
  endif()
  set(${why_var} "${why}" PARENT_SCOPE)
  set(${source_var} "${source}" PARENT_SCOPE)
  set(${language_var} "${language}" PARENT_SCOPE)
endfunction()

# Sets <out_var> to TRUE if <source> (an absolute path) is listed in
# <target>'s sources.
function(_vestrel_in_target target source out_var)
  set(${out_var} FALSE PARENT_SCOPE)
  get_target_property(sources "${target}" SOURCES)
  get_target_property(target_dir "${target}" SOURCE_DIR)
  if(NOT sources)
    return()
  endif()
  foreach(file IN LISTS sources)
    if(NOT file MATCHES "\\$<")
      get_filename_component(file "${file}" ABSOLUTE BASE_DIR "${target_dir}")
      if(file STREQUAL source)
        set(${out_var} TRUE PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
endfunction()

# The sources of <target> that include <header_name> directly (<out_var>),
# and the C and C++ sources looked in (<searched_var>), as absolute paths.
function(_vestrel_find_includers target header_name out_var searched_var)
  get_target_property(sources "${target}" SOURCES)
  get_target_property(target_dir "${target}" SOURCE_DIR)
  string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" name_pattern "${header_name}")
  set(found "")
  set(searched "")
  foreach(file IN LISTS sources)
    if(file MATCHES "\\$<" OR NOT file MATCHES "\\.(c|C|cc|cpp|cxx|c\\+\\+|CPP)$")
      continue()
    endif()
    get_filename_component(file "${file}" ABSOLUTE BASE_DIR "${target_dir}")
    list(APPEND searched "${file}")
    if(EXISTS "${file}")
      file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]${name_pattern}[\">]")
      if(lines)
        list(APPEND found "${file}")
      endif()
    endif()
  endforeach()
  set(${out_var} "${found}" PARENT_SCOPE)
  set(${searched_var} "${searched}" PARENT_SCOPE)
endfunction()

# <paths> as a message shows them: from <target>'s source directory where
# they are under it, separated by commas.
function(_vestrel_shown_paths target paths out_var)
  get_target_property(target_dir "${target}" SOURCE_DIR)
  set(shown "")
  foreach(path IN LISTS paths)
    file(RELATIVE_PATH relative "${target_dir}" "${path}")
    if(NOT relative MATCHES "^\\.\\./")
      set(path "${relative}")
    endif()
    list(APPEND shown "${path}")
  endforeach()
  list(JOIN shown ", " shown)
  set(${out_var} "${shown}" PARENT_SCOPE)
endfunction()

# Makes <target> wait for Vestrel when it is built in this project
# (add_subdirectory, FetchContent); an installed one is already there.
function(_vestrel_depend_on_tool target)
  if(VESTREL_HOST_EXECUTABLE)
    return()
  endif()
  foreach(tool Vestrel::vestrel Vestrel::vestrel-link)
    if(TARGET ${tool})
      get_target_property(built_here ${tool} ALIASED_TARGET)
      if(built_here)
        add_dependencies("${target}" "${built_here}")
      endif()
    endif()
  endforeach()
endfunction()

# The header's path as Vestrel is given it: from the top of the build tree,
# so it differs per target and configuration but not with where the build
# tree is.
function(_vestrel_header_name header out_var)
  file(RELATIVE_PATH name "${CMAKE_BINARY_DIR}" "${header}")
  set(${out_var} "${name}" PARENT_SCOPE)
endfunction()

cmake_policy(POP)
