# SPDX-License-Identifier: MIT
# GoogleTest for the test binaries, as GTest::gtest, GTest::gtest_main,
# GTest::gmock and GTest::gmock_main (both the installed package and the
# sources define these). Host builds use the installed package. Cross builds
# compile Debian's GoogleTest sources with the cross compiler, since the
# installed libraries are for the build host, and list each test binary's
# cases when ctest runs, so that building needs no emulator.
include(GoogleTest)

if(NOT CMAKE_CROSSCOMPILING)
  find_package(GTest REQUIRED)
  return()
endif()

set(STB_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH
    "GoogleTest sources that cross builds compile for the target")
if(NOT EXISTS ${STB_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${STB_GOOGLETEST_SOURCE_DIR} "
                      "(Debian package googletest; scripts/install-cross.sh installs it)")
endif()

set(CMAKE_POLICY_DEFAULT_CMP0077 NEW)
set(BUILD_GMOCK ON)
set(INSTALL_GTEST OFF)
# GoogleTest is built with its own warning flags: our stricter set (and
# -Werror) is for our code.
get_directory_property(stb_compile_options COMPILE_OPTIONS)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
add_subdirectory(${STB_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest
                 EXCLUDE_FROM_ALL SYSTEM)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${stb_compile_options}")
# GCC 12 sees a false overlap in gtest.cc's string handling at -O3.
target_compile_options(gtest PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)

set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
