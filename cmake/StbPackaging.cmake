# SPDX-License-Identifier: MIT
# Packages, built by `cpack` in the build directory:
# - a musl build (cmake/toolchains/musl-*.cmake) packs the components
#   programs and man into stbtools_<version>_<arch>.deb, and for a box CPU
#   the same files into stbtools_<version>_<opkg arch>.ipk;
# - a build with tunersim packs the component emulator into
#   tunersim_<version>_<arch>.deb.
# Any other build has nothing to pack.

# The opkg architecture names that OpenEmbedded-built box images accept for
# each CPU family (an image lists them in its opkg configuration).
set(stb_ipk_arch_default_armhf armv7ahf)
set(stb_ipk_arch_default_arm64 aarch64)
set(stb_ipk_arch_default_mipsel mips32el)

if(STB_LIBC STREQUAL "musl")
  set(CPACK_COMPONENTS_ALL programs man lintian)
  set(CPACK_DEBIAN_PACKAGE_NAME stbtools)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${STB_DEB_ARCH})
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  # Static programs: no library. satsweep drives the tuner through /bin/sh
  # with echo (a shell builtin) and cat.
  set(STB_DEB_DEPENDS "dash (>= 0.5) | bash (>= 4), coreutils (>= 8)"
      CACHE STRING "Depends field of the stbtools .deb")
  set(STB_IPK_DEPENDS "busybox" CACHE STRING
      "Depends field of the stbtools .ipk (busybox brings /bin/sh, echo and cat)")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${STB_DEB_DEPENDS}")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "DVB channel scan back ends for set-top boxes")
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "chanprobe tunes a DVB-T frontend through the Linux DVB API, captures one NIT
section and prints its logical channel numbers. satsweep runs the tuner
driver's satellite blind scan through /proc/stb/frontend/N/ and prints the
transponders found. Both are static programs linked against musl; satsweep
needs a POSIX shell with echo and cat at run time.")
  if(DEFINED stb_ipk_arch_default_${STB_DEB_ARCH})
    set(STB_IPK_ARCH ${stb_ipk_arch_default_${STB_DEB_ARCH}} CACHE STRING
        "Architecture field and file name part of the .ipk")
    set(CPACK_GENERATOR DEB External)
    set(CPACK_EXTERNAL_ENABLE_STAGING ON)
    set(CPACK_EXTERNAL_PACKAGE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/make_ipk.cmake)
    set(CPACK_STB_IPK_ARCH ${STB_IPK_ARCH})
    set(CPACK_STB_IPK_DEPENDS "${STB_IPK_DEPENDS}")
    find_program(STB_TAR tar REQUIRED)
    set(CPACK_STB_TAR ${STB_TAR})
    set(CPACK_STB_AR ${CMAKE_AR})
  else()
    set(CPACK_GENERATOR DEB)
  endif()
elseif(STB_BUILD_SIM)
  set(CPACK_COMPONENTS_ALL emulator)
  set(CPACK_DEBIAN_PACKAGE_NAME tunersim)
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The C++ and FUSE libraries come from dpkg-shlibdeps; fuse3 brings the
  # /dev/fuse setup.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "fuse3")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "emulated DVB adapter for testing DVB programs on a PC")
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "tunersim serves a DVB frontend, a demux and a satellite blind-scan driver from
a FUSE file system in a private mount namespace, answering each call as a
scenario file says, and runs an unchanged program against them with a log of
every call. Sample scenarios are in /usr/share/tunersim/samples.")
  set(CPACK_GENERATOR DEB)
else()
  return()
endif()

set(CPACK_PACKAGE_NAME ${CPACK_DEBIAN_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${STB_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}_${PROJECT_VERSION})
include(CPack)
