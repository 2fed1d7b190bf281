# Decides whether Vestrel's tests are built: sets VESTREL_BUILD_TESTS.
#
# At the top level this follows CMake's usual BUILD_TESTING switch.
#   -DBUILD_TESTING=ON   the tests are built, and configuring fails when
#                        something they need is missing (scripts/test and the
#                        dev, ci, asan and windows presets set it);
#   -DBUILD_TESTING=OFF  the tool alone is built;
#   left unset           the tests are built where what they need is here;
#                        where it is not, the tool alone is built and one line
#                        says which piece is missing. A plain first build thus
#                        never stops for want of a test library.
# Built inside another project (add_subdirectory, FetchContent), Vestrel leaves
# its tests out.

if(NOT VESTREL_TOP_LEVEL)
  set(VESTREL_BUILD_TESTS OFF)
  return()
endif()

if(DEFINED CACHE{BUILD_TESTING})
  set(VESTREL_BUILD_TESTS ${BUILD_TESTING})
  return()
endif()

# Unset: look for what the tests need, quietly. Nothing is written to the
# cache, so a later -DBUILD_TESTING=ON or OFF is a choice of the user's.
set(vestrel_tests_missing "")
if(WIN32 AND CMAKE_CROSSCOMPILING)
  # tests/windows builds GoogleTest for the target from its sources.
  set(VESTREL_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources, built for the target")
  if(NOT EXISTS "${VESTREL_GOOGLETEST_SOURCE}/CMakeLists.txt")
    list(APPEND vestrel_tests_missing "GoogleTest sources (${VESTREL_GOOGLETEST_SOURCE})")
  endif()
else()
  find_package(GTest QUIET)
  if(NOT GTest_FOUND)
    list(APPEND vestrel_tests_missing "GoogleTest")
  endif()
endif()
if(CMAKE_HOST_WIN32)
  find_program(PYTHON3 NAMES python3 python)
else()
  find_program(PYTHON3 NAMES python3)
endif()
if(NOT PYTHON3)
  list(APPEND vestrel_tests_missing "Python 3")
endif()

if(vestrel_tests_missing)
  list(JOIN vestrel_tests_missing " and " vestrel_tests_missing)
  message(STATUS "Vestrel's tests are off: ${vestrel_tests_missing} not found "
    "(-DBUILD_TESTING=ON requires them, OFF leaves them out)")
  set(VESTREL_BUILD_TESTS OFF)
else()
  set(VESTREL_BUILD_TESTS ON)
endif()
unset(vestrel_tests_missing)
