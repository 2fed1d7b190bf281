# vestrel_identity_header(<target> [HEADER <path>] [SOURCE <file>] [EVERY_BUILD])
#
# Stamps <target> with a build identity header written by Vestrel.
#
# By default the header is stamped inside <target>'s link: every link of
# <target> (an edited source, a changed library, changed flags) runs Vestrel,
# compiles the one source that includes the header against it and links that
# object in, and a build that changes nothing runs no step for <target> at
# all. How:
#
#   - the identity source (SOURCE, or the one source of <target> found to
#     include the header) leaves <target> and is compiled by an object
#     library, <target>_vestrel_identity, that takes <target>'s include
#     directories, definitions, options, features and language settings. It
#     compiles against a fixed placeholder header, so its object only changes
#     when the source, what it includes or its flags change. Its compiler
#     launcher (vestrel-record-compile.sh) saves the compile command;
#   - that object is a link dependency of <target> (LINK_DEPENDS), so such a
#     change relinks <target>;
#   - a PRE_LINK step (vestrel-stamp.sh) stamps the header and replays the
#     saved command with the header's directory searched first, writing an
#     object the build system does not know of; a link option adds it to the
#     link. Nothing the build system tracks is written during the link.
#
# Each target has a header of its own; under a multi-config generator each
# configuration has one too (<dir>/<config>/<name>). Only the identity source
# sees it. The mode needs the Ninja, Ninja Multi-Config or Unix Makefiles
# generator on a POSIX host, a compiler with a GCC-style command line, CMake
# 3.19 or newer, <target> created in the calling directory and linked
# (executable, shared or module library). Otherwise, or with EVERY_BUILD, or
# where several targets share one header, the function falls back to
# stamping on every build (and says so, unless EVERY_BUILD was asked for).
#
# EVERY_BUILD: an always-run custom target rewrites the header before
# <target> is compiled, on every build; the header's directory is on
# <target>'s private include path. Targets may share such a header: it is
# then written once per build.
#
# <path> defaults to ${CMAKE_CURRENT_BINARY_DIR}/<target>_identity/build_identity.h;
# a relative <path> is taken from ${CMAKE_CURRENT_BINARY_DIR}, a relative
# <file> from ${CMAKE_CURRENT_SOURCE_DIR}.

include_guard(GLOBAL)
# The functions keep these policies whatever the calling project sets.
cmake_policy(PUSH)
cmake_policy(VERSION 3.10...3.25)

# Where the helper scripts are, for calls from any directory.
set_property(GLOBAL PROPERTY _vestrel_module_dir "${CMAKE_CURRENT_LIST_DIR}")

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
      _vestrel_why_not_at_link("${target}" why source)
      if(why)
        _vestrel_every_build("${target}" "${why}")
      else()
        _vestrel_at_link("${target}" "${source}")
      endif()
    endif()
  endforeach()
endfunction()

# Sets <why_var> to the reason <target> cannot be stamped at link time (empty
# if it can) and <source_var> to its identity source.
function(_vestrel_why_not_at_link target why_var source_var)
  set(${why_var} "" PARENT_SCOPE)
  get_target_property(type "${target}" TYPE)
  get_target_property(target_dir "${target}" SOURCE_DIR)
  if(NOT CMAKE_HOST_UNIX)
    set(why "the link-time stamp needs a POSIX shell")
  elseif(NOT CMAKE_GENERATOR MATCHES "^(Ninja|Ninja Multi-Config|Unix Makefiles)$")
    set(why "the ${CMAKE_GENERATOR} generator cannot run it in the link")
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
  if(NOT source)
    _vestrel_find_includer("${target}" "${header_name}" source)
    if(NOT source)
      set(${why_var} "no single source of it includes \"${header_name}\" (name it with SOURCE)" PARENT_SCOPE)
      return()
    endif()
  endif()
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
  get_filename_component(source_dir "${source}" DIRECTORY)
  get_filename_component(header_dir "${header}" DIRECTORY)
  if(source_dir STREQUAL header_dir)
    set(why "the header is beside ${source}, where every compile of it would find it")
  endif()
  set(${why_var} "${why}" PARENT_SCOPE)
  set(${source_var} "${source}" PARENT_SCOPE)
endfunction()

# The one source of <target> that includes <header_name> directly, or empty.
function(_vestrel_find_includer target header_name out_var)
  get_target_property(sources "${target}" SOURCES)
  get_target_property(target_dir "${target}" SOURCE_DIR)
  string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" name_pattern "${header_name}")
  set(found "")
  foreach(file IN LISTS sources)
    if(file MATCHES "\\$<" OR NOT file MATCHES "\\.(c|C|cc|cpp|cxx|c\\+\\+|CPP)$")
      continue()
    endif()
    get_filename_component(file "${file}" ABSOLUTE BASE_DIR "${target_dir}")
    if(EXISTS "${file}")
      file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]${name_pattern}[\">]")
      if(lines)
        list(APPEND found "${file}")
      endif()
    endif()
  endforeach()
  list(LENGTH found count)
  if(count EQUAL 1)
    set(${out_var} "${found}" PARENT_SCOPE)
  else()
    set(${out_var} "" PARENT_SCOPE)
  endif()
endfunction()

# Stamps <target>'s header inside its link (see the top of this file).
function(_vestrel_at_link target source)
  get_target_property(header "${target}" _vestrel_header)
  get_target_property(type "${target}" TYPE)
  get_target_property(target_sources "${target}" SOURCES)
  get_target_property(target_dir "${target}" SOURCE_DIR)
  get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  get_filename_component(header_dir "${header}" DIRECTORY)
  get_filename_component(header_name "${header}" NAME)
  get_property(scripts GLOBAL PROPERTY _vestrel_module_dir)
  set(work "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}_vestrel")
  if(multi_config)
    set(header "${header_dir}/$<CONFIG>/${header_name}")
    set(object "${work}/$<CONFIG>/identity.o")
    foreach(config IN LISTS CMAKE_CONFIGURATION_TYPES)
      file(MAKE_DIRECTORY "${header_dir}/${config}" "${work}/${config}")
    endforeach()
  else()
    set(object "${work}/identity.o")
  endif()

  # The identity source is compiled only by the object library (and in the
  # link); <target> links the object the link step makes.
  set(kept "")
  foreach(file IN LISTS target_sources)
    set(path "${file}")
    if(NOT file MATCHES "\\$<")
      get_filename_component(path "${file}" ABSOLUTE BASE_DIR "${target_dir}")
    endif()
    if(NOT path STREQUAL source)
      list(APPEND kept "${file}")
    endif()
  endforeach()
  set_property(TARGET "${target}" PROPERTY SOURCES "${kept}")

  # The placeholder the object library compiles against: the same macros,
  # fixed values, rewritten only if its text changes.
  set(placeholder "${work}/placeholder/${header_name}")
  string(CONCAT text "/* Placeholder for ${header_name}: the link of ${target} compiles against a fresh one. */\n"
           "#ifndef VESTREL_H\n#define VESTREL_H\n"
           "#define CODE_GUID {0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00}\n"
           "#define COMPILE_TIME_DATE_STR \"Thu Jan 01 00:00:00 1970\"\n"
           "#define COMPILE_TIME_DATE_INT 0x00000000\n"
           "#define USER_NAME \"Unknown\"\n#endif\n")
  set(old "")
  if(EXISTS "${placeholder}")
    file(READ "${placeholder}" old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE "${placeholder}" "${text}")
  endif()
  file(MAKE_DIRECTORY "${header_dir}" "${work}")

  set(identity "${target}_vestrel_identity")
  add_library("${identity}" OBJECT "${source}")
  set(of "$<TARGET_PROPERTY:${target},")
  set_target_properties("${identity}" PROPERTIES
    INCLUDE_DIRECTORIES "${work}/placeholder;${of}INCLUDE_DIRECTORIES>"
    COMPILE_DEFINITIONS "${of}COMPILE_DEFINITIONS>"
    COMPILE_OPTIONS "${of}COMPILE_OPTIONS>"
    COMPILE_FEATURES "${of}COMPILE_FEATURES>"
    C_COMPILER_LAUNCHER "sh;${scripts}/vestrel-record-compile.sh"
    CXX_COMPILER_LAUNCHER "sh;${scripts}/vestrel-record-compile.sh"
    FOLDER "vestrel")
  foreach(property
      C_STANDARD C_STANDARD_REQUIRED C_EXTENSIONS CXX_STANDARD CXX_STANDARD_REQUIRED CXX_EXTENSIONS
      C_VISIBILITY_PRESET CXX_VISIBILITY_PRESET VISIBILITY_INLINES_HIDDEN POSITION_INDEPENDENT_CODE
      INTERPROCEDURAL_OPTIMIZATION)
    get_property(set TARGET "${target}" PROPERTY ${property} SET)
    if(set)
      get_target_property(value "${target}" ${property})
      set_property(TARGET "${identity}" PROPERTY ${property} "${value}")
    endif()
  endforeach()
  if(type MATCHES "^(SHARED|MODULE)_LIBRARY$")
    # What CMake gives the sources of a library it links as a shared object.
    set_property(TARGET "${identity}" PROPERTY POSITION_INDEPENDENT_CODE ON)
    get_target_property(define_symbol "${target}" DEFINE_SYMBOL)
    if(NOT define_symbol)
      string(MAKE_C_IDENTIFIER "${target}_EXPORTS" define_symbol)
    endif()
    set_property(TARGET "${identity}" APPEND PROPERTY COMPILE_DEFINITIONS "${define_symbol}")
  endif()

  set_property(TARGET "${target}" PROPERTY _vestrel_at_link TRUE)
  add_dependencies("${target}" "${identity}")
  _vestrel_depend_on_tool("${target}")
  # The tool is a file dependency too: where a multi-config build lets one
  # configuration's rules use another's tools, the target-level dependency
  # above orders the wrong one.
  set_property(TARGET "${target}" APPEND PROPERTY LINK_DEPENDS
    "$<TARGET_OBJECTS:${identity}>" "$<TARGET_FILE:Vestrel::vestrel>")
  target_link_options("${target}" PRIVATE "${object}")
  add_custom_command(TARGET "${target}" PRE_LINK
    COMMAND sh "${scripts}/vestrel-stamp.sh" "$<TARGET_FILE:Vestrel::vestrel>" "${header}"
            "$<TARGET_OBJECTS:${identity}>.vestrel" "${object}"
    VERBATIM)
endfunction()

# Makes <target> wait for Vestrel when it is built in this project
# (add_subdirectory, FetchContent); an installed one is already there.
function(_vestrel_depend_on_tool target)
  get_target_property(vestrel_target Vestrel::vestrel ALIASED_TARGET)
  if(vestrel_target)
    add_dependencies("${target}" "${vestrel_target}")
  endif()
endfunction()

# Stamps <target>'s header on every build, before <target> is compiled.
# <why>, if given, tells why the link-time stamp is not used.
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
    if(CMAKE_HOST_UNIX)
      get_property(scripts GLOBAL PROPERTY _vestrel_module_dir)
      set(command sh "${scripts}/vestrel-stamp.sh" "$<TARGET_FILE:Vestrel::vestrel>" "${header}")
    else()
      get_filename_component(header_name "${header}" NAME)
      set(command Vestrel::vestrel "${header_name}")
    endif()
    add_custom_target("${stamp}"
      COMMAND ${command}
      BYPRODUCTS "${header}"
      DEPENDS "$<TARGET_FILE:Vestrel::vestrel>"
      WORKING_DIRECTORY "${header_dir}"
      COMMENT "Stamping build identity into ${header}"
      VERBATIM)
    _vestrel_depend_on_tool("${stamp}")
    set_property(GLOBAL PROPERTY "_vestrel_stamp_${key}" "${stamp}")
  endif()

  add_dependencies("${target}" "${stamp}")
  target_include_directories("${target}" PRIVATE "${header_dir}")
endfunction()

cmake_policy(POP)
