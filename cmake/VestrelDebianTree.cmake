# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) once the files of a package are staged
# and before the package is made. For the .deb only, it brings the staged tree
# to what Debian asks of a package:
#   usr/share/man/man1/vestrel.1.gz       the man pages, compressed
#   usr/share/man/man1/vestrel-link.1.gz
#   usr/share/man/man1/vestrel-id.1.gz
#   usr/share/doc/vestrel/copyright       packaging/copyright
#   usr/share/doc/vestrel/changelog.gz    CHANGELOG.md in Debian's format
# Every file is compressed with "gzip -9n": no name and no time stamp in it, so
# the same sources give the same bytes. cmake --install and the .tar.gz keep
# the plain man pages, which man reads as well, in any layout.
#
# The CPACK_VESTREL_* variables come from cmake/VestrelPackaging.cmake.

if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

if(NOT CPACK_VESTREL_GZIP)
  message(FATAL_ERROR "The .deb needs gzip, which was not found when configuring")
endif()
set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${root}/share/doc/${CPACK_PACKAGE_NAME}")

# |output| becomes |input| compressed, readable by all.
function(vestrel_gzip input output)
  execute_process(COMMAND "${CPACK_VESTREL_GZIP}" -9n -c "${input}"
    OUTPUT_FILE "${output}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip -9n ${input}: ${status}")
  endif()
  file(CHMOD "${output}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

# 0 for Sunday .. 6 for Saturday, of a date in the proleptic Gregorian calendar.
function(vestrel_weekday year month day out)
  if(month LESS_EQUAL 2)
    math(EXPR year "${year} - 1")
    math(EXPR month "${month} + 12")
  endif()
  # Zeller's congruence (0 for Saturday), shifted to start on Sunday.
  math(EXPR h "(${day} + (13 * (${month} + 1)) / 5 + ${year} + ${year} / 4 - ${year} / 100 + ${year} / 400) % 7")
  math(EXPR weekday "(${h} + 6) % 7")
  set(${out} ${weekday} PARENT_SCOPE)
endfunction()

# Debian's changelog format from CHANGELOG.md: each "## <version> (<date>)"
# section becomes an entry, its text indented and its "- " items made "* "
# items, signed by the package's maintainer at midnight UTC of that date; a
# later release of the same day a minute later for each one before it, as
# Debian wants every entry newer than the one below it.
function(vestrel_debian_changelog markdown out)
  # One list element a line. A ";" or a bracket would upset CMake's lists:
  # they travel as control characters and are put back line by line.
  file(READ "${markdown}" content)
  string(ASCII 1 semicolon)
  string(ASCII 2 open)
  string(ASCII 3 close)
  string(REPLACE ";" "${semicolon}" content "${content}")
  string(REPLACE "[" "${open}" content "${content}")
  string(REPLACE "]" "${close}" content "${content}")
  string(REPLACE "\n" ";" lines "${content}")
  set(days Sun Mon Tue Wed Thu Fri Sat)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  # Every release's date, newest first: how many of the same day lie below.
  set(dates "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^## [^ ]+ \\(([0-9-]+)\\)$")
      list(APPEND dates "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(text "")
  set(body "")
  set(trailer "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^## ([^ ]+) \\(([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])\\)$")
      if(trailer)
        string(STRIP "${body}" body)
        string(APPEND text "  ${body}\n\n${trailer}\n\n")
      endif()
      set(version "${CMAKE_MATCH_1}")
      set(year "${CMAKE_MATCH_2}")
      set(day "${CMAKE_MATCH_4}")
      math(EXPR month_index "${CMAKE_MATCH_3} - 1")
      list(GET months ${month_index} month_name)
      vestrel_weekday(${year} ${CMAKE_MATCH_3} ${day} weekday)
      list(GET days ${weekday} day_name)
      string(APPEND text "${CPACK_PACKAGE_NAME} (${version}) unstable; urgency=medium\n\n")
      set(body "")
      list(POP_FRONT dates date)
      set(minute 0)
      foreach(older IN LISTS dates)
        if(older STREQUAL date)
          math(EXPR minute "${minute} + 1")
        endif()
      endforeach()
      if(minute LESS 10)
        set(minute "0${minute}")
      endif()
      set(trailer " -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${day_name}, ${day} ${month_name} ${year} 00:${minute}:00 +0000")
    elseif(NOT trailer)
      # The preamble, before the first release.
    elseif(line MATCHES "^#")
      message(FATAL_ERROR "${markdown}: not a release heading: ${line}")
    else()
      string(REPLACE "${semicolon}" ";" line "${line}")
      string(REPLACE "${open}" "[" line "${line}")
      string(REPLACE "${close}" "]" line "${line}")
      string(REGEX REPLACE "^- " "* " line "${line}")
      if(line STREQUAL "")
        string(APPEND body "\n")
      else()
        string(APPEND body "  ${line}\n")
      endif()
    endif()
  endforeach()
  if(NOT trailer)
    message(FATAL_ERROR "${markdown}: no release heading \"## <version> (<YYYY-MM-DD>)\"")
  endif()
  string(STRIP "${body}" body)
  string(APPEND text "  ${body}\n\n${trailer}\n")
  file(WRITE "${out}" "${text}")
endfunction()

foreach(page IN LISTS CPACK_VESTREL_MAN_PAGES)
  set(man "${root}/${page}")
  vestrel_gzip("${man}" "${man}.gz")
  file(REMOVE "${man}")
endforeach()

file(MAKE_DIRECTORY "${doc}")
file(CHMOD "${doc}" DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(COPY_FILE "${CPACK_VESTREL_COPYRIGHT}" "${doc}/copyright")
file(CHMOD "${doc}/copyright" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
vestrel_debian_changelog("${CPACK_VESTREL_CHANGELOG}" "${CPACK_TOPLEVEL_DIRECTORY}/changelog")
vestrel_gzip("${CPACK_TOPLEVEL_DIRECTORY}/changelog" "${doc}/changelog.gz")

if(CPACK_DEBIAN_PACKAGE_MAINTAINER STREQUAL CPACK_VESTREL_NO_MAINTAINER)
  message(STATUS "The package names no maintainer: configure with "
    "-DVESTREL_PACKAGE_MAINTAINER=\"Name <address>\" to name one")
endif()
